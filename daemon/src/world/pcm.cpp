/*
 * Converts sound between Base64 text, raw bytes, WAV files and sample vectors, and synthesizes one
 * fixed recording. Numbers are put together and taken apart by shifts, so the byte order in files
 * and packets is little-endian on any host. The WAV reader and writer use the same sample
 * conversions as raw packets. The only lasting state is the generated recording, which is built
 * once and handed out by reference.
 */
#include "world/pcm.h"

#include <sodium.h>

#include <cmath>
#include <cstring>

namespace standin {

namespace {

// Does no bounds check, so four bytes must exist from `at`. The bytes 80 BB 00 00 give 48000; the
// casts through unsigned char keep 0xBB from being extended as a negative number.
uint32_t u32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint16_t u16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

}  // namespace

std::optional<std::string> from_base64(std::string_view text) {
    // An upper bound: every four characters give three bytes, and the extra three cover a short
    // last group. The real length comes back from the decoder.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    // With no characters to ignore and no end pointer, a line break or trailing text fails the
    // whole decoding instead of yielding a prefix.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::string to_base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The computed length includes the terminating zero, which must not stay in the string: three
    // bytes need a buffer of five for four characters.
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<Pcm> read_wav(std::string_view b) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
    Pcm pcm;
    bool format_seen = false;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::string_view id = b.substr(at, 4);
        const uint32_t size = u32(b, at + 4);
        const size_t body = at + 8;
        // The loop condition ensures that `body` is within the file, so the subtraction cannot
        // wrap.
        if (size > b.size() - body) return std::nullopt;
        if (id == "fmt ") {
            // The size test comes first because the later reads reach byte 15 of the chunk. A
            // longer format chunk is accepted and its extra bytes are skipped.
            if (size < 16 || u16(b, body) != 1 || u16(b, body + 14) != 16) return std::nullopt;
            pcm.channels = u16(b, body + 2);
            pcm.sample_rate = static_cast<int>(u32(b, body + 4));
            format_seen = true;
        } else if (id == "data") {
            // Without a format chunk before it, the data would have no rate or channel count.
            if (!format_seen) return std::nullopt;
            pcm.samples = samples_of(b.substr(body, size));
            return pcm;
        }
        // An odd chunk is followed by a pad byte that its size leaves out: a body of 5 bytes
        // advances by 6.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

std::string write_wav(const Pcm& pcm) {
    const std::string data = bytes_of(pcm.samples.data(), pcm.samples.size());
    std::string out = "RIFF";
    // The 36 is "WAVE" (4), the format chunk (8 + 16) and the data header (8).
    put32(out, static_cast<uint32_t>(36 + data.size()));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, static_cast<uint16_t>(pcm.channels));
    put32(out, static_cast<uint32_t>(pcm.sample_rate));
    put32(out, static_cast<uint32_t>(pcm.sample_rate * pcm.channels * 2));
    put16(out, static_cast<uint16_t>(pcm.channels * 2));
    put16(out, 16);
    out += "data";
    put32(out, static_cast<uint32_t>(data.size()));
    return out + data;
}

std::vector<int16_t> samples_of(std::string_view bytes) {
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(u16(bytes, 2 * i));
    return out;
}

std::string bytes_of(const int16_t* samples, size_t count) {
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) put16(out, static_cast<uint16_t>(samples[i]));
    return out;
}

const Pcm& seeded_reply() {
    static const Pcm reply = [] {
        Pcm pcm;
        pcm.sample_rate = 24000;
        pcm.channels = 1;
        const size_t count = 60000;
        pcm.samples.resize(count);
        double phase = 0;
        for (size_t i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) / pcm.sample_rate;
            // A pitch that wanders like speech, in syllables of a fifth of a second.
            const double pitch = 170 + 40 * std::sin(2 * M_PI * 0.7 * t);
            const double syllable = std::pow(std::sin(M_PI * std::fmod(t, 0.2) / 0.2), 2);
            // The phase is accumulated because the pitch changes with every sample; computing it
            // from pitch times `t` would bend the tone.
            phase += 2 * M_PI * pitch / pcm.sample_rate;
            const double v = syllable * (0.6 * std::sin(phase) + 0.3 * std::sin(2 * phase) +
                                         0.1 * std::sin(3 * phase));
            // The three weights add up to 1, so samples stay within ±9000 and fit 16 bits.
            pcm.samples[i] = static_cast<int16_t>(std::lround(v * 9000));
        }
        return pcm;
    }();
    return reply;
}

}  // namespace standin

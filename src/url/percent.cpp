/*
 * Converts text to and from "%XX" form one byte at a time. Encoding puts the choice of bytes in
 * in_encode_set and the writing in percent_encode_append, which percent_encode calls in a loop.
 * "%" is in no set, so escapes already present pass through unchanged, and decoding is therefore
 * not an exact inverse of encoding.
 */
#include "url/percent.h"

namespace yuvo::url {
namespace {

bool is_c0_control_or_non_ascii(unsigned char b) {
    return b < 0x20 || b > 0x7E;
}

bool one_of(unsigned char b, std::string_view chars) {
    return chars.find(static_cast<char>(b)) != std::string_view::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
    // Settled first, so the lists below need to name printable characters alone.
    if (is_c0_control_or_non_ascii(b)) return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return one_of(b, " \"<>`");
        case EncodeSet::Query:
            return one_of(b, " \"#<>");
        case EncodeSet::SpecialQuery:
            return one_of(b, " \"#<>'");
        case EncodeSet::Path:
            return one_of(b, " \"#<>?`{}");
        case EncodeSet::Userinfo:
            return one_of(b, " \"#<>?`{}/:;=@[\\]^|");
    }
    return true;
}

void percent_encode_append(std::string& out, unsigned char b, EncodeSet set) {
    if (!in_encode_set(b, set)) {
        out += static_cast<char>(b);
        return;
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    // The high half comes first: 0x2F gives kHex[2] and kHex[15], so "%2F".
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) percent_encode_append(out, static_cast<unsigned char>(c), set);
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 must be a valid index, so a trailing "%4" is copied as it stands; "%41" gives 4 *
        // 16 + 1 = 65, "A".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Decoded output is not scanned again: "%2541" becomes "%41", not "A".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace yuvo::url

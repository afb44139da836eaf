// Sound as the voice routes pass it: Base64 text, WAV files of 16-bit PCM, and the one
// generated recording the seeded voice reply carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

std::optional<std::string> from_base64(std::string_view text);
std::string to_base64(std::string_view bytes);

struct Pcm {
    int sample_rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

// A RIFF WAVE file of 16-bit integer PCM; nullopt for anything else.
std::optional<Pcm> read_wav(std::string_view bytes);
std::string write_wav(const Pcm& pcm);

// Little-endian 16-bit samples, as a stream packet carries them.
std::vector<int16_t> samples_of(std::string_view bytes);
std::string bytes_of(const int16_t* samples, size_t count);

// The seeded voice reply: 2.5 s at 24 kHz, mono, a voice-like rising and falling tone.
const Pcm& seeded_reply();

}  // namespace standin

// The sound of a generated reply: not words, but voiced like speech, with a wandering pitch,
// vowel-like colour and syllables, so that a listener, the portrait's mouth and a level meter
// all react to it as to a voice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin {

inline constexpr int kReplyRate = 24000;

// `count` mono samples at 24 kHz; `seed` varies the melody from one reply to the next.
std::vector<int16_t> voiced_sound(size_t count, uint64_t seed);

}  // namespace standin

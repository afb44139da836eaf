// The stand-in's sound: where a PulseAudio server answers, what the audio paths are asked to
// play is played, sample by sample as the output's clock (world/audio_clock.h) says it
// sounds, so a call made with the run command is heard. Without a server it stays silent and
// the clock alone goes on.
#pragma once

#include <atomic>

#include "world/world.h"

namespace standin {

// Follows the world's current playback on a thread of its own until `stopping`.
void start_speaker_feed(World& world, const std::atomic<bool>& stopping);

}  // namespace standin

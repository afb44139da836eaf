// The local audio output's clock, scheduled as the page's own Web Audio player schedules it:
// each packet of a stream starts where the one before it ends, or now when the output has
// caught up and waits (buffering); a stream ends only after it was told so and its last
// sample has sounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// Samples [first, first + count) sound from `start_ms` on the world clock, back to back.
struct Segment {
    double start_ms = 0;
    size_t first = 0;
    size_t count = 0;
};

// One playback on the output: a whole recording ("play") or a stream of packets.
struct Playback {
    std::vector<int16_t> samples;
    int sample_rate = 24000;
    double volume = 1.0;
    std::string output_id;
    bool stopped = false;
    bool ended = false;  // nothing more comes: a recording, or a stream after its end
    std::vector<Segment> segments;
    double next_ms = 0;  // when the last scheduled sample has sounded
};

// Schedules `more` after what is scheduled, or from `now` when that has all sounded.
void schedule_samples(Playback& playback, uint64_t now, const std::vector<int16_t>& more);

struct PlaybackClock {
    size_t position = 0;  // samples sounded so far
    bool done = false;    // ended and all sounded
    bool buffering = false;
    std::optional<size_t> sounding;  // the sample sounding now
};

PlaybackClock read_clock(const Playback& playback, uint64_t now);

// How many samples, counted from the first, are due to sound by `until_ms`.
size_t samples_due(const Playback& playback, double until_ms);

}  // namespace standin

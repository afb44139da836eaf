/*
 * Keeps a playback's timeline as segments of samples that sound without a gap. schedule_samples
 * extends that timeline, while read_clock and samples_due only work out from it what has sounded
 * or is due at a given time. All times are milliseconds on the same clock as `now`.
 */
#include "world/audio_clock.h"

#include <algorithm>
#include <cmath>

namespace standin {

namespace {

double length_ms(size_t count, int rate) {
    return static_cast<double>(count) * 1000.0 / rate;
}

// Samples of the segment sounded by `at`, 0 to its count.
size_t sounded(const Segment& segment, double at, int rate) {
    if (at <= segment.start_ms) return 0;
    // Rounds down, so a sample counts once it has sounded in full: at 24000 Hz, 10 ms gives 240.
    const double samples = std::floor((at - segment.start_ms) * rate / 1000.0);
    return std::min(segment.count, static_cast<size_t>(samples));
}

}  // namespace

void schedule_samples(Playback& playback, uint64_t now, const std::vector<int16_t>& more) {
    if (more.empty()) return;
    const double start = std::max(static_cast<double>(now), playback.next_ms);
    const size_t first = playback.samples.size();
    playback.samples.insert(playback.samples.end(), more.begin(), more.end());
    // Exact comparison works because std::max hands back next_ms unchanged unless `now` is later.
    // A late packet opens a new segment, which records the silent gap.
    if (!playback.segments.empty() && start == playback.next_ms)
        playback.segments.back().count += more.size();
    else
        playback.segments.push_back(Segment{start, first, more.size()});
    playback.next_ms = start + length_ms(more.size(), playback.sample_rate);
}

PlaybackClock read_clock(const Playback& playback, uint64_t now) {
    PlaybackClock clock;
    const auto at = static_cast<double>(now);
    for (const Segment& segment : playback.segments) {
        const size_t done = sounded(segment, at, playback.sample_rate);
        clock.position += done;
        if (!clock.sounding && at >= segment.start_ms && done < segment.count)
            clock.sounding = segment.first + done;
    }
    clock.done = playback.ended && at >= playback.next_ms;
    clock.buffering = !clock.sounding && !clock.done;
    return clock;
}

size_t samples_due(const Playback& playback, double until_ms) {
    size_t due = 0;
    for (const Segment& segment : playback.segments) {
        if (until_ms < segment.start_ms) break;
        // Rounds up, unlike sounded, so a sample already begun is due. Nothing is summed, because
        // `first` already counts the earlier segments.
        due =
            segment.first +
            std::min(segment.count, static_cast<size_t>(std::ceil((until_ms - segment.start_ms) *
                                                                  playback.sample_rate / 1000.0)));
    }
    return due;
}

}  // namespace standin

#include "audio/speaker_feed.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace standin {

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Samples go to the server this long before they are due: enough to ride out a late wake-up,
// little enough that a stop is heard at once (the rest is flushed).
constexpr double kAheadMs = 100;
constexpr auto kPlayingLook = 20ms;
constexpr auto kIdleLook = 100ms;
constexpr auto kRetryAfter = 5s;

// Only a server that is already there: asking libpulse without one could start one.
bool server_present() {
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    const std::string socket = std::string(runtime) + "/pulse/native";
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class Speaker {
  public:
    ~Speaker() { close(); }

    // False while no server answers; tries again only now and then.
    bool open(int rate) {
        if (stream_ && rate_ == rate) return true;
        close();
        if (Steady::now() < retry_at_) return false;
        retry_at_ = Steady::now() + kRetryAfter;
        if (!server_present()) return false;
        const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate), 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(rate * 2 * 150 / 1000);
        attr.prebuf = 0;  // play what comes at once; a gap is silence, not a pause
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        int error = 0;
        stream_ = pa_simple_new(nullptr, "yuvoai-desktop-daemon", PA_STREAM_PLAYBACK, nullptr,
                                "voice", &spec, nullptr, &attr, &error);
        if (!stream_) return false;
        rate_ = rate;
        return true;
    }

    void write(const std::vector<int16_t>& samples) {
        int error = 0;
        if (stream_ && pa_simple_write(stream_, samples.data(), samples.size() * 2, &error) < 0)
            close();
    }

    void flush() {
        int error = 0;
        if (stream_) pa_simple_flush(stream_, &error);
    }

  private:
    void close() {
        if (stream_) pa_simple_free(stream_);
        stream_ = nullptr;
        rate_ = 0;
    }

    pa_simple* stream_ = nullptr;
    int rate_ = 0;
    Steady::time_point retry_at_{};
};

void follow(World& world, const std::atomic<bool>& stopping) {
    Speaker speaker;
    std::string playing;  // the playback being fed
    size_t written = 0;   // of its samples
    while (!stopping.load()) {
        std::vector<int16_t> due;
        int rate = 0;
        bool flush = false;
        {
            std::lock_guard lock(world.mutex);
            auto it = world.playbacks.find(world.current_playback);
            if (it == world.playbacks.end() || it->second.stopped) {
                flush = !playing.empty();
                playing.clear();
            } else {
                const Playback& p = it->second;
                if (world.current_playback != playing) {
                    flush = !playing.empty();
                    playing = world.current_playback;
                    written = 0;
                }
                rate = p.sample_rate;
                const size_t until =
                    std::min(p.samples.size(), samples_due(p, world.now() + kAheadMs));
                for (; written < until; ++written)
                    due.push_back(static_cast<int16_t>(
                        std::lround(p.samples[written] * std::clamp(p.volume, 0.0, 1.0))));
            }
        }
        if (flush) speaker.flush();
        if (!due.empty() && speaker.open(rate)) speaker.write(due);
        std::this_thread::sleep_for(playing.empty() ? kIdleLook : kPlayingLook);
    }
}

}  // namespace

void start_speaker_feed(World& world, const std::atomic<bool>& stopping) {
    std::thread([&world, &stopping] { follow(world, stopping); }).detach();
}

}  // namespace standin

// What the client keeps of screen control between commands. The sessions are the local
// service's; this is only what keeps the stop bar in step with them. There is one bar per
// process, and so one record.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "common/json.h"

namespace yuvo {

struct ScreenControlState {
    // Counts the stops sent: a start that the service answers after one of them may report
    // a session the stop has ended meanwhile.
    std::atomic<std::uint64_t> stops{0};
    // Control starts waiting for the service's answer: the bar they opened must not be
    // taken away under them.
    std::atomic<int> starting{0};
    // A follower reads the service's state while the bar is up.
    std::atomic<bool> following{false};
    // The main window's last read of its own session's state (steady clock, milliseconds):
    // a state answer hands a model's pointer out once, so while that window follows its
    // session the follower takes its answers instead of reading them away from it.
    std::atomic<std::int64_t> chat_read_ms{0};
    std::atomic<bool> chat_active{false};
    std::atomic<bool> chat_control{false};
    // A model's pointer that a read of the client's own (the follower's) took from the service
    // instead of the main window: the window's next state read hands it on, oldest first.
    std::mutex held_mutex;
    std::deque<Json> held_annotations;
    // The follower's pause between two reads; answers false to end it. Start-up installs a
    // sleep; tests a clock of their own. Without it no follower runs.
    std::function<bool(std::chrono::milliseconds)> pause;
};

// The process's record; any thread (its members are atomic or under `held_mutex`; `pause` is
// set before the first window opens and left alone afterwards).
ScreenControlState& screen_control_state();

}  // namespace yuvo

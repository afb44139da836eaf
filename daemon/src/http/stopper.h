// One way to end the stand-in, whoever asks: the shutdown request, a signal, or the parent
// process going away.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace standin {

class Stopper {
  public:
    // Set once, before anything may ask to stop.
    void set_stop_action(std::function<void()> stop_server) {
        stop_server_ = std::move(stop_server);
    }

    // The first call wins. Waiting handlers see `stopping()` at once; the server is asked to
    // stop after `grace` (long enough for a shutdown answer to leave), and again until
    // `mark_stopped`, since a stop that comes before the accept loop runs has no effect.
    void request_stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0));
    void mark_stopped() { stopped_ = true; }

    const std::atomic<bool>& stopping() const { return stopping_; }

  private:
    std::function<void()> stop_server_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopped_{false};
};

// Polls every two seconds; asks to stop when `parent` no longer exists.
void watch_parent(pid_t parent, Stopper& stopper);

// SIGTERM, SIGINT and SIGHUP end the stand-in cleanly (its descriptor removed). Call before
// any other thread starts, so that every thread inherits the blocked signal mask.
void block_stop_signals();
void watch_stop_signals(Stopper& stopper);

}  // namespace standin

// The application's main loop and the one way onto it from any thread.
#pragma once

#include <glib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace yuvo::host::gtk {

// Work queued for the main loop. Shared with late callers (page replies from workers) so
// that a post after the host is gone is still safe: a closed queue destroys the closure at
// once instead of running it.
class MainQueue {
  public:
    MainQueue();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Any thread.
    void post(std::function<void()> work);
    // Main thread. Drops every queued closure (destroyed, not run) and refuses new ones.
    void close();
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    bool closed();

  private:
    static gboolean dispatch(gpointer self);
    void drain();

    std::thread::id main_thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    GSource* source_ = nullptr;  // attached while work is waiting
    bool closed_ = false;
};

// Runs the default main context until quit(); quit() may come from any thread and even
// before run().
class MainLoop {
  public:
    int run();
    void quit(int exit_code);

  private:
    std::atomic<bool> quit_requested_{false};
    std::atomic<int> exit_code_{0};
};

}  // namespace yuvo::host::gtk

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
    struct Source;
    static gboolean prepare(GSource* source, gint* timeout);
    static gboolean check(GSource* source);
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
    void drain();

    std::thread::id main_thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    // One source for the queue's whole life, ready while work waits: a post from a worker
    // then costs a wake-up of the loop at most, never a source made and attached per batch
    // under the main context's lock, which the loop holds most of the time.
    GSource* source_ = nullptr;
    std::atomic<bool> pending_{false};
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

#include "host/gtk/main_loop.h"

#include <cstdio>
#include <exception>

namespace yuvo::host::gtk {

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() {
    close();
}

void MainQueue::post(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    if (closed_) {
        // Destroy the closure outside the lock: its captures may post in their destructors.
        lock.unlock();
        work = nullptr;
        return;
    }
    queue_.push_back(std::move(work));
    if (source_) return;
    // One source drains everything queued so far. Default priority, above redraws, so page
    // replies are not held back behind painting.
    source_ = g_idle_source_new();
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_callback(source_, &MainQueue::dispatch, this, nullptr);
    g_source_attach(source_, nullptr);
}

gboolean MainQueue::dispatch(gpointer self) {
    static_cast<MainQueue*>(self)->drain();
    return G_SOURCE_REMOVE;
}

void MainQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        if (source_) {
            g_source_unref(source_);
            source_ = nullptr;
        }
    }
    for (auto& work : batch) {
        // A closure that throws must not take the loop down with it.
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "yuvoai: posted work failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "yuvoai: posted work failed\n");
        }
        work = nullptr;
    }
}

bool MainQueue::closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

void MainQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
        if (source_) {
            g_source_destroy(source_);
            g_source_unref(source_);
            source_ = nullptr;
        }
    }
    dropped.clear();
}

int MainLoop::run() {
    // Iterating (rather than a GMainLoop) leaves no window in which a quit() from another
    // thread, arriving just before the loop starts, could be lost.
    while (!quit_requested_.load()) g_main_context_iteration(nullptr, TRUE);
    return exit_code_.load();
}

void MainLoop::quit(int exit_code) {
    exit_code_.store(exit_code);
    quit_requested_.store(true);
    g_main_context_wakeup(nullptr);
}

}  // namespace yuvo::host::gtk

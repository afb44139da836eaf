#include "host/gtk/main_loop.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace yuvo::host::gtk {

struct MainQueue::Source {
    GSource base;
    MainQueue* queue;
};

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {
    static GSourceFuncs funcs = {
        &MainQueue::prepare, &MainQueue::check, &MainQueue::dispatch, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source_)->queue = this;
    // Default priority, above redraws, so page replies are not held back behind painting.
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    // A closure that runs a nested loop still sees later posts served, as with one idle
    // source per batch.
    g_source_set_can_recurse(source_, TRUE);
    g_source_attach(source_, nullptr);
}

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
    bool first = !pending_.exchange(true);
    lock.unlock();
    // The loop sees pending work when it next prepares its sources; only a loop that may
    // already be asleep in poll needs waking, and once per batch is enough.
    if (first && !on_main_thread()) g_main_context_wakeup(nullptr);
}

gboolean MainQueue::prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<Source*>(source)->queue->pending_.load();
}

gboolean MainQueue::check(GSource* source) {
    return reinterpret_cast<Source*>(source)->queue->pending_.load();
}

gboolean MainQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(source)->queue->drain();
    return G_SOURCE_CONTINUE;
}

void MainQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        pending_.store(false);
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
    GSource* source = nullptr;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
        pending_.store(false);
        source = std::exchange(source_, nullptr);
    }
    if (source) {
        g_source_destroy(source);
        g_source_unref(source);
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

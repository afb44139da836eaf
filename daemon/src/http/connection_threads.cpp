/*
 * Passes each connection through one locked queue to a waiting thread, to a new detached one, or,
 * when none can be started, to the caller itself. Threads hold the shared state by shared_ptr, so
 * it lives as long as the last of them.
 */
#include "http/connection_threads.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace standin {

void ConnectionThreads::enqueue(std::function<void()> fn) {
    bool waiter = false;
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->running;
        shared_->queue.push_back(std::move(fn));
        // Every queued connection has a waiting thread to take it: no new thread.
        waiter = shared_->waiting >= shared_->queue.size();
    }
    if (waiter) {
        shared_->work.notify_one();
        return;
    }
    try {
        std::thread([shared = shared_] { serve(shared); }).detach();
    } catch (const std::system_error&) {
        // Out of threads: serve it on the accept loop rather than drop it.
        std::function<void()> task;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->queue.empty()) return;  // a waiting thread took it after all
            task = std::move(shared_->queue.front());
            shared_->queue.pop_front();
        }
        task();
        std::lock_guard lock(shared_->mutex);
        if (--shared_->running == 0) shared_->idle.notify_all();
    }
}

void ConnectionThreads::serve(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (shared->queue.empty()) {
            // Enough threads wait already, so this one ends.
            if (shared->stopping || shared->waiting >= kMaxWaiting) return;
            ++shared->waiting;
            shared->work.wait(lock, [&] { return !shared->queue.empty() || shared->stopping; });
            --shared->waiting;
            continue;
        }
        auto task = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        task();
        // Destroys what the task captured while the lock is free, and before the connection counts
        // as finished.
        task = nullptr;
        lock.lock();
        // `running` was raised in enqueue, so zero means nothing is queued either.
        if (--shared->running == 0) shared->idle.notify_all();
    }
}

void ConnectionThreads::shutdown() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->work.notify_all();
    shared_->idle.wait_for(lock, std::chrono::seconds(2), [this] { return shared_->running == 0; });
}

}  // namespace standin

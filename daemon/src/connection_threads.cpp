/*
 * Runs each connection's task on a detached thread and counts the unfinished ones, so that
 * shutdown can wait up to two seconds for none to be left.
 */
#include "connection_threads.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace standin {

void ConnectionThreads::enqueue(std::function<void()> fn) {
    {
        std::lock_guard lock(count_->mutex);
        ++count_->running;
    }
    auto run = [count = count_](std::function<void()>& task) {
        task();
        std::lock_guard lock(count->mutex);
        if (--count->running == 0) count->idle.notify_all();
    };
    try {
        // `fn` is copied, not moved, so the handler below still has it when no thread starts.
        std::thread([run, fn]() mutable { run(fn); }).detach();
    } catch (const std::system_error&) {
        run(fn);  // out of threads: serve it on the accept loop rather than drop it
    }
}

void ConnectionThreads::shutdown() {
    std::unique_lock lock(count_->mutex);
    count_->idle.wait_for(lock, std::chrono::seconds(2), [this] { return count_->running == 0; });
}

}  // namespace standin

#include "main/runtime.h"

#include <cstdio>
#include <system_error>
#include <thread>

namespace yuvo {

namespace {

bool start_detached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;  // out of threads or memory: the caller keeps the task queued
    }
}

}  // namespace

ElasticPool::ElasticPool(std::chrono::milliseconds idle_timeout, std::size_t max_workers,
                         ThreadStarter start_thread)
    : idle_timeout_(idle_timeout),
      max_workers_(max_workers == 0 ? 1 : max_workers),
      start_thread_(start_thread ? std::move(start_thread) : ThreadStarter(&start_detached)) {}

ElasticPool::~ElasticPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // Workers are detached; wait until the idle ones have left so that none touches the
    // pool after it is gone. A worker still running a task is waited for too.
    drained_.wait(lock, [this] { return workers_ == 0; });
}

void ElasticPool::spawn(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        queued_.store(queue_.size(), std::memory_order_release);
        // A worker still looking for work takes the task without any wake-up: that is what
        // keeps a stream of short tasks from paying a sleep and a wake each.
        if (spinning_ >= queue_.size()) return;
        // Each queued task has a sleeper to take it: wake one rather than start a thread.
        wake = idle_ + spinning_ >= queue_.size();
        if (!wake) {
            if (workers_ >= max_workers_) return;  // the next worker to finish takes it
            ++workers_;
        }
    }
    // Woken after the lock is released: a sleeper woken inside it would at once block on it
    // again, and the caller (the main loop, for page calls) would pay a second wake-up.
    if (wake) {
        wake_.notify_one();
        return;
    }
    // Started outside the lock: a new thread takes a while, and the running workers keep
    // taking tasks meanwhile.
    if (start_thread_([this] { worker_loop(); })) return;
    std::fprintf(stderr, "yuvoai: no worker thread could be started; the task waits\n");
    std::lock_guard lock(mutex_);
    --workers_;
    if (workers_ == 0) drained_.notify_all();
}

std::size_t ElasticPool::workers() const {
    std::lock_guard lock(mutex_);
    return workers_;
}

void ElasticPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            // Page calls come in bursts: a worker that has just finished looks for the next
            // task a few microseconds before it sleeps, so the caller need not wake it.
            ++spinning_;
            lock.unlock();
            look_for_work();
            lock.lock();
            --spinning_;
            if (!queue_.empty()) continue;
            if (stopping_) break;
            ++idle_;
            bool woke = wake_.wait_for(lock, idle_timeout_,
                                       [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke) break;
            continue;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        lock.unlock();
        try {
            task();
        } catch (...) {
        }
        task = nullptr;
        lock.lock();
    }
    --workers_;
    if (workers_ == 0) drained_.notify_all();
}

void ElasticPool::look_for_work() const {
    const auto until = std::chrono::steady_clock::now() + kLookForWork;
    for (unsigned round = 1;; ++round) {
        if (queued_.load(std::memory_order_acquire) != 0) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
    }
}

}  // namespace yuvo

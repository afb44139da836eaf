#include "main/runtime.h"

#include <thread>

namespace yuvo {

ElasticPool::ElasticPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

ElasticPool::~ElasticPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // Workers are detached; wait until the idle ones have left so that none touches the
    // pool after it is gone. A worker still running a task is waited for too.
    drained_.wait(lock, [this] { return workers_ == 0; });
}

void ElasticPool::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ > queue_.size() - 1) {
        wake_.notify_one();
        return;
    }
    ++workers_;
    std::thread([this] { worker_loop(); }).detach();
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
            ++idle_;
            bool woke = wake_.wait_for(lock, idle_timeout_,
                                       [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke) break;
            continue;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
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

}  // namespace yuvo

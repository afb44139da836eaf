// The asynchronous runtime: every asynchronous command and background task runs as its own
// task. Workers are elastic: an idle worker takes the next task, and when none is idle a new
// one starts, so a request that waits minutes on the network never holds back the others.
// Idle workers end after a while. A second, separate pool takes blocking work (installing a
// staged update) so that it never competes with command tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace yuvo {

class ElasticPool {
  public:
    explicit ElasticPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // Any thread. The task runs on a worker; an exception escaping it is swallowed.
    void spawn(std::function<void()> task);

    std::size_t workers() const;

  private:
    void worker_loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::function<void()>> queue_;
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::chrono::milliseconds idle_timeout_;
};

struct Runtime {
    ElasticPool tasks;
    ElasticPool blocking;
};

}  // namespace yuvo

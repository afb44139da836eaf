// The asynchronous runtime: every asynchronous command and background task runs as its own
// task. Idle workers take the next task; a new worker starts only when none is idle and the
// cap is not reached, and beyond the cap tasks wait in the queue for the next free worker.
// The cap is high because a task may wait minutes on the network: hundreds of those must not
// hold back a quick one. Idle workers end after a while. A second, separate pool takes
// blocking work (installing a staged update) so that it never competes with command tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace yuvo {

class ElasticPool {
  public:
    // Starts a detached thread running `body`; false when no thread could be started.
    using ThreadStarter = std::function<bool(std::function<void()> body)>;

    static constexpr std::size_t kDefaultMaxWorkers = 256;

    explicit ElasticPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30),
                         std::size_t max_workers = kDefaultMaxWorkers,
                         ThreadStarter start_thread = {});
    // Waits for every worker to leave; queued tasks run first.
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // Any thread; never throws for want of a thread. The task runs on a worker; an exception
    // escaping it is swallowed. When no thread can be started the task waits in the queue
    // for a running worker, or for the next spawn to try again.
    void spawn(std::function<void()> task);

    std::size_t workers() const;

  private:
    void worker_loop();
    // Returns when a task is queued or after kLookForWork, whichever comes first.
    void look_for_work() const;

    static constexpr std::chrono::microseconds kLookForWork{50};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::function<void()>> queue_;
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;
    std::size_t spinning_ = 0;  // workers in look_for_work
    // The queue's length, readable without the lock by workers looking for work.
    std::atomic<std::size_t> queued_{0};
    bool stopping_ = false;
    std::chrono::milliseconds idle_timeout_;
    std::size_t max_workers_;
    ThreadStarter start_thread_;
};

struct Runtime {
    ElasticPool tasks;
    ElasticPool blocking;
};

}  // namespace yuvo

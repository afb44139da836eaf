// A thread for every connection in flight instead of the library's fixed pool: tests hold
// dozens of requests open on purpose (hangs, slow bodies) while measuring others, and a fixed
// pool would make those others queue behind them. A few threads that have served their
// connection wait for the next one: the client opens a new connection for every request, and
// starting a thread for each (and the C library returning its stack pages when it ends) cost
// more than the request itself. The others end, so a burst of hung requests leaves no
// threads behind once its clients are gone.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace standin {

class ConnectionThreads : public httplib::TaskQueue {
  public:
    // The client's requests come one after another (probe, then request) per command.
    static constexpr size_t kMaxWaiting = 2;

    void enqueue(std::function<void()> fn) override;
    // Waits a short while for running connections; the process ends right after, so one
    // that is still busy is simply cut off. Waiting threads leave.
    void shutdown() override;

  private:
    // Shared with the threads, which may outlive this queue by that short while.
    struct Shared {
        std::mutex mutex;
        std::condition_variable work;  // waiting threads
        std::condition_variable idle;  // shutdown, for running == 0
        std::deque<std::function<void()>> queue;
        size_t running = 0;  // connections queued or being served
        size_t waiting = 0;  // threads waiting for a connection
        bool stopping = false;
    };
    static void serve(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace standin

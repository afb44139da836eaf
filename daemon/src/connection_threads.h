// A thread for every connection instead of the library's fixed pool: tests hold dozens of
// requests open on purpose (hangs, slow bodies) while measuring others, and a fixed pool
// would make those others queue behind them.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace standin {

class ConnectionThreads : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> fn) override;
    // Waits a short while for running connections; the process ends right after, so one
    // that is still busy is simply cut off.
    void shutdown() override;

  private:
    // Shared with the threads, which may outlive this queue by that short while.
    struct Count {
        std::mutex mutex;
        std::condition_variable idle;
        size_t running = 0;
    };
    std::shared_ptr<Count> count_ = std::make_shared<Count>();
};

}  // namespace standin

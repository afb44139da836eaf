#include "http/accept_loops.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace standin {

namespace {

class LoopQueue : public httplib::TaskQueue {
  public:
    LoopQueue(AcceptLoops& loops, std::atomic<int>& waiting) : loops_(loops), waiting_(waiting) {
        waiting_.fetch_add(1);
    }
    ~LoopQueue() override { waiting_.fetch_sub(1); }
    void enqueue(std::function<void()> fn) override { loops_.take(std::move(fn)); }
    // Nothing is left behind: a connection this loop kept was served before it accepted again.
    void shutdown() override {}

  private:
    AcceptLoops& loops_;
    std::atomic<int>& waiting_;
};

}  // namespace

bool AcceptLoops::run(httplib::Server& server) {
    struct Ends {
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0;
        bool failed = false;
    };
    auto ends = std::make_shared<Ends>();
    for (int i = 0; i < kLoops; ++i) {
        std::lock_guard lock(ends->mutex);
        try {
            // Detached: a loop serving a stream must not hold up the end of the process.
            std::thread([&server, ends] {
                const bool ok = server.listen_after_bind();
                std::lock_guard lock(ends->mutex);
                if (!ok) ends->failed = true;
                --ends->running;
                ends->changed.notify_all();
            }).detach();
            ++ends->running;
        } catch (const std::system_error&) {
            // Fewer loops still serve; none at all cannot.
        }
    }
    std::unique_lock lock(ends->mutex);
    const int started = ends->running;
    if (started == 0) return false;
    // One loop is always waiting in accept(), so the first to end comes right after the
    // listening socket is gone.
    ends->changed.wait(lock, [&] { return ends->running < started; });
    ends->changed.wait_for(lock, std::chrono::seconds(2), [&] { return ends->running == 0; });
    return !ends->failed;
}

httplib::TaskQueue* AcceptLoops::new_queue() {
    return new LoopQueue(*this, waiting_);
}

void AcceptLoops::take(std::function<void()> serve) {
    // One atomic step per accepted connection: of loops that accept at the same moment, the
    // last to count always hands its connection on and goes back to waiting.
    if (waiting_.fetch_sub(1) > 1) {
        struct Back {
            std::atomic<int>& waiting;
            ~Back() { waiting.fetch_add(1); }
        } back{waiting_};
        serve();
        return;
    }
    waiting_.fetch_add(1);
    threads_.enqueue(std::move(serve));
}

}  // namespace standin

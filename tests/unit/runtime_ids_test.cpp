/*
 * Checks the elastic worker pool and the id and clock helpers. The pool tests steer their tasks
 * with promises: a task either waits at a shared gate that the test opens later, or sets a promise
 * to show that it ran. The id tests cover the rule for valid ids and the one process-wide counter
 * from which selection ids and plain counter values are both drawn.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/ids.h"
#include "main/runtime.h"

namespace yuvo {
namespace {

using namespace std::chrono_literals;

TEST(ElasticPool, TasksThatWaitLongNeverHoldBackOthers) {
    ElasticPool pool(200ms);
    std::promise<void> release;
    // A shared future lets every task hold its own copy and wait for the same promise; a plain
    // future could not be copied into them.
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> blocked{0};
    // Far more waiting tasks than a fixed pool would have threads.
    for (int i = 0; i < 96; ++i)
        pool.spawn([gate, &blocked] {
            ++blocked;
            gate.wait();
        });
    std::promise<void> quick;
    pool.spawn([&quick] { quick.set_value(); });
    EXPECT_EQ(quick.get_future().wait_for(5s), std::future_status::ready);
    release.set_value();
}

TEST(ElasticPool, IdleWorkersLeaveAndAreReplacedOnDemand) {
    ElasticPool pool(50ms);
    std::promise<void> first;
    pool.spawn([&first] { first.set_value(); });
    first.get_future().wait();
    // Polls for up to a second, about twenty times the 50 ms idle time, until the worker has gone.
    for (int i = 0; i < 100 && pool.workers() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.workers(), 0u);
    std::promise<void> second;
    pool.spawn([&second] { second.set_value(); });
    EXPECT_EQ(second.get_future().wait_for(5s), std::future_status::ready);
}

// An exception that leaves a thread's function ends the whole process, so the pool has to catch
// it; the second task shows that work goes on.
TEST(ElasticPool, AThrowingTaskDoesNotTakeTheWorkerDown) {
    ElasticPool pool;
    pool.spawn([] { throw std::runtime_error("boom"); });
    std::promise<void> after;
    pool.spawn([&after] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
}

TEST(ElasticPool, BeyondTheCapTasksWaitForAFreeWorker) {
    ElasticPool pool(200ms, 4);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i)
        pool.spawn([gate, &ran] {
            gate.wait();
            ++ran;
        });
    // The gate is still shut, so no worker can have finished: four tasks hold the four workers and
    // six are queued. The count is read right after the last spawn, so it must already include
    // workers just started.
    EXPECT_EQ(pool.workers(), 4u);
    release.set_value();
    for (int i = 0; i < 500 && ran < 10; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ran, 10);
    EXPECT_LE(pool.workers(), 4u);
}

TEST(ElasticPool, AFailedThreadStartKeepsTheTaskForLater) {
    std::atomic<bool> threads_available{false};
    // The third argument starts the threads, and answering false stands for a system that has none
    // to give.
    ElasticPool pool(200ms, 8, [&threads_available](std::function<void()> body) {
        if (!threads_available) return false;
        std::thread(std::move(body)).detach();
        return true;
    });
    std::promise<void> first;
    EXPECT_NO_THROW(pool.spawn([&first] { first.set_value(); }));
    EXPECT_EQ(pool.workers(), 0u);
    auto first_done = first.get_future();
    // Without a worker the task can only sit in the queue, so this wait has to run out.
    EXPECT_EQ(first_done.wait_for(50ms), std::future_status::timeout);

    threads_available = true;
    std::promise<void> second;
    // This spawn gets a thread started, and the earlier task must be run as well as the new one.
    pool.spawn([&second] { second.set_value(); });
    EXPECT_EQ(first_done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(second.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Ids, ValidIdTable) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The limit is 160 bytes, and an empty id is refused. Only ASCII letters and digits and the
    // characters - . : _ appear in the accepted ones.
    const Case cases[] = {
        {"", false},
        {std::string(160, 'a'), true},
        {std::string(161, 'a'), false},
        {"aZ09-.:_", true},
        {"a/b", false},
        {"a b", false},
        {"a\\b", false},
        {"a%2e", false},
        {"\xd0\xb6", false},  // a Cyrillic letter
        {"x\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_id(c.text), c.valid) << c.text;
}

TEST(Ids, SelectionIdsDrawFromOneSequenceAndPassTheIdRule) {
    std::string pid = std::to_string(::getpid());
    auto a = new_picker_selection_id();
    // Drawn between the two ids, so the three numbers must be consecutive, such as 7, 8 and 9.
    auto n = take_selection_counter();
    auto b = new_picker_selection_id();
    EXPECT_TRUE(a.starts_with("pick-" + pid + "-"));
    EXPECT_TRUE(is_valid_id(a));
    EXPECT_LE(a.size(), 76u);
    auto counter_of = [](const std::string& id) {
        // The counter follows the last dash; searching from the front would stop before the
        // process id.
        return std::stoull(id.substr(id.rfind('-') + 1));
    };
    EXPECT_EQ(counter_of(a) + 1, n);
    EXPECT_EQ(n + 1, counter_of(b));
}

TEST(Ids, CounterValuesAreDistinctAcrossThreads) {
    std::vector<std::thread> threads;
    std::vector<std::vector<std::uint64_t>> seen(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&seen, t] {
            // Each thread appends only to its own inner vector and the outer one is never resized,
            // so no lock is needed.
            for (int i = 0; i < 1000; ++i) seen[t].push_back(take_selection_counter());
        });
    for (auto& th : threads) th.join();
    std::set<std::uint64_t> all;
    for (const auto& v : seen) all.insert(v.begin(), v.end());
    // 8 threads times 1000 draws; a value handed out twice would collapse in the set and lower the
    // count.
    EXPECT_EQ(all.size(), 8000u);
}

TEST(Ids, UnixTimeIsTheWallClockInMilliseconds) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    auto ms = unix_time_ms();
    // The two clock readings are taken one after the other, so a second of difference is allowed.
    EXPECT_LE(std::llabs(static_cast<long long>(ms) - now), 1000);
}

}  // namespace
}  // namespace yuvo

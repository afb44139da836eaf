// Main-thread discipline: the test host refuses main-thread members from other threads, and
// run_on_main carries work there and back, ending with an error rather than a hang when the
// loop goes away first.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "app_fixture.h"
#include "main/run_on_main.h"

namespace yuvo {
namespace {

using namespace std::chrono_literals;
using host::test::TestHost;

// Runs `fn` on a fresh thread and answers what it threw, if anything.
std::string thrown_off_main(const std::function<void()>& fn) {
    std::string what;
    std::thread([&] {
        try {
            fn();
        } catch (const std::logic_error& e) {
            what = e.what();
        }
    }).join();
    return what;
}

TEST(MainThread, TestHostThrowsForMainThreadMembersFromAnotherThread) {
    TestHost h;
    host::WindowSpec main;
    main.label = "main";
    ASSERT_TRUE(h.create_window(main));
    const std::pair<const char*, std::function<void()>> members[] = {
        {"create_window", [&] { (void)h.create_window(main); }},
        {"has_window", [&] { (void)h.has_window("main"); }},
        {"show_window", [&] { (void)h.show_window("main"); }},
        {"destroy_window", [&] { (void)h.destroy_window("main"); }},
        {"emit", [&] { (void)h.emit(std::nullopt, "e", nullptr); }},
        {"set_tray_item_label", [&] { (void)h.set_tray_item_label("open", "Open"); }},
        {"open_dialog", [&] { h.open_dialog({}, [](host::DialogAnswer) {}); }},
        {"open_uri", [&] { (void)h.open_uri("https://example.com/"); }},
        {"drain", [&] { (void)h.drain(); }},
    };
    for (const auto& [name, call] : members) {
        std::string what = thrown_off_main(call);
        EXPECT_NE(what.find(name), std::string::npos) << name << ": " << what;
        EXPECT_NE(what.find(host::kMainThreadRequired), std::string::npos) << name;
    }
    // Nothing happened: the window is still there and nothing was emitted or opened.
    EXPECT_TRUE(h.has_window("main"));
    EXPECT_TRUE(h.events.empty());
    EXPECT_TRUE(h.opened_uris.empty());
    EXPECT_TRUE(h.dialogs.empty());
    // The members that any thread may call.
    EXPECT_EQ(thrown_off_main([&] {
                  h.post([] {});
                  h.quit(3);
                  EXPECT_FALSE(h.on_main_thread());
              }),
              "");
    EXPECT_TRUE(h.on_main_thread());
}

TEST(RunOnMain, AWorkerGetsTheResultOfWorkDoneOnTheMainThread) {
    testing::AppFixture f;
    auto answer = std::async(std::launch::async, [&f] {
        return run_on_main(f.app, [&f] {
            (void)f.host.hide_window("main");
            return f.host.window("main")->visible ? 1 : 2;
        });
    });
    // The worker waits for the main loop; run it until the answer is there.
    while (answer.wait_for(1ms) != std::future_status::ready) f.host.drain();
    auto result = answer.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 2);
}

TEST(RunOnMain, ResultsAndErrorsComeBackAsTheyAre) {
    testing::AppFixture f;
    auto on_worker = [&f](auto fn) {
        auto answer = std::async(std::launch::async, [&f, fn] { return run_on_main(f.app, fn); });
        while (answer.wait_for(1ms) != std::future_status::ready) f.host.drain();
        return answer.get();
    };
    Result<void> done = on_worker([&f] { (void)f.host.show_window("main"); });
    EXPECT_TRUE(done);
    Result<Json> failed = on_worker([]() -> Result<Json> { return fail("desktop_x_failed"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "desktop_x_failed");
    EXPECT_THROW((void)on_worker([]() -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
}

TEST(RunOnMain, OnTheMainThreadTheWorkRunsAtOnce) {
    testing::AppFixture f;
    auto result = run_on_main(f.app, [&f] { return f.host.has_window("main"); });
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_EQ(f.host.pending(), 0u);
}

TEST(RunOnMain, WorkDroppedAtShutdownAnswersAnErrorInsteadOfHanging) {
    testing::AppFixture f;
    bool ran = false;
    auto answer = std::async(std::launch::async, [&f, &ran] {
        return run_on_main(f.app, [&ran] {
            ran = true;
            return 1;
        });
    });
    for (int i = 0; i < 5000 && f.host.pending() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(f.host.pending(), 1u);
    f.host.shut_down();
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    auto result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kWorkDropped);
    EXPECT_FALSE(ran);
    // Posted after the end: dropped at once, so a late caller does not wait either.
    auto late =
        std::async(std::launch::async, [&f] { return run_on_main(f.app, [] { return 1; }); });
    ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(late.get());
}

TEST(RunOnMain, BlockingWorkRunsOnThePoolAndAnswers) {
    testing::AppFixture f;
    auto caller = std::this_thread::get_id();
    auto result = run_blocking(f.app, [caller] { return std::this_thread::get_id() != caller; });
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
}

}  // namespace
}  // namespace yuvo

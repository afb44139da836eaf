// The screen-stop bar: where it goes on a monitor, how it is made, and the record of it that
// a control start sends.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "main/screen/stop_bar_geometry.h"
#include "main/screen/stop_window.h"
#include "unit/app_fixture.h"

namespace yuvo {
namespace {

using host::Monitor;

// Checks the stop bar from the arithmetic of its place up to the window a host holds. The geometry
// cases stand alone; the window cases use an in-memory host, prepared through its monitor,
// show-failure and handle settings before the bar is opened. Opening and reading the record run on
// worker threads while the test thread drains the host's queue, and the checks read the host once
// the work is done. The record needs an open window first, and a second open keeps the one already
// there.
TEST(StopBarGeometry, CentresAStripOfBoundedWidthOnTheMonitor) {
    struct Case {
        Monitor monitor;
        BarGeometry bar;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1200, 1.0}, {670, 16, 580, 72}},        // 1888 lowered to 580
        {{0, 0, 1280, 800, 2.0}, {30, 16, 580, 72}},          // 608 logical lowered
        {{0, 0, 500, 400, 1.0}, {16, 16, 468, 72}},           // within the bounds
        {{0, 0, 300, 300, 1.0}, {10, 16, 280, 72}},           // 268 raised to 280
        {{3840, 200, 1000, 800, 2.0}, {1936, 116, 468, 72}},  // from the monitor's corner
        {{0, 0, 1001, 700, 1.0}, {210, 16, 580, 72}},         // 210.5 rounded down
        {{0, 0, 1500, 900, 1.5}, {210, 16, 580, 72}},
    };
    // Sizes are divided by the scale first, then 16 is kept free on both sides and the width is
    // held between 280 and 580. For the monitor at 3840, 200 with scale 2.0: 1000 / 2 - 32 = 468
    // wide, x = 3840 / 2 + 16 = 1936, y = 200 / 2 + 16 = 116.
    for (const auto& c : cases) {
        const BarGeometry g = stop_bar_geometry(c.monitor);
        SCOPED_TRACE(::testing::Message() << c.monitor.width << " @" << c.monitor.scale);
        EXPECT_EQ(g.x, c.bar.x);
        EXPECT_EQ(g.y, c.bar.y);
        EXPECT_EQ(g.width, c.bar.width);
        EXPECT_EQ(g.height, c.bar.height);
    }
}

struct StopWindowTest : ::testing::Test {
    testing::AppFixture f;

    // Runs `work` on a worker while this thread plays the main loop.
    template <class F>
    auto on_worker(F work) {
        // A real second thread is needed: a deferred task would never report ready, and the loop
        // below would not end.
        auto done = std::async(std::launch::async, std::move(work));
        // The worker may be waiting for a task it posted to the loop, so the queue is emptied
        // between short waits; blocking in get() here instead could hang both threads.
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            f.host.drain();
        // Tasks posted just before the worker ended may still be queued; they must not leak into
        // the next step.
        f.host.drain();
        return done.get();
    }
};

TEST_F(StopWindowTest, TheBarIsMadeHiddenAndClickThroughThenShownOverTheMonitor) {
    // Wrapped because the setting has three states: a monitor, a query that found none, and a
    // query that failed.
    f.host.monitor = std::optional<Monitor>(Monitor{0, 0, 1920, 1200, 1.0});
    auto opened = on_worker([this] { return open_screen_stop_window(f.app); });
    ASSERT_TRUE(opened) << opened.error();
    const auto* w = f.host.window("screen-stop");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->url, "yuvoai://localhost/screen-stop.html?ui_locale=ru");
    EXPECT_EQ(w->title, "Управление · YuvoAI");
    EXPECT_FALSE(w->spec.visible);  // created hidden ...
    EXPECT_TRUE(w->visible);        // ... and shown once click-through
    EXPECT_TRUE(w->spec.click_through);
    EXPECT_EQ(w->spec.x, 670);
    EXPECT_EQ(w->spec.y, 16);
    EXPECT_EQ(w->spec.width, 580);
    EXPECT_EQ(w->spec.height, 72);
    EXPECT_FALSE(w->spec.decorated);
    EXPECT_FALSE(w->spec.resizable);
    EXPECT_FALSE(w->spec.accept_focus);
    EXPECT_FALSE(w->spec.focus);
    EXPECT_TRUE(w->spec.keep_above);
    EXPECT_TRUE(w->spec.skip_taskbar);
    EXPECT_TRUE(w->spec.transparent);

    // Opening again only shows it: not moved, not made anew.
    ASSERT_TRUE(f.host.hide_window("screen-stop"));
    // This monitor would put a new bar at x = 10, so the unchanged 670 below tells a reused window
    // from a second one.
    f.host.monitor = std::optional<Monitor>(Monitor{0, 0, 300, 300, 1.0});
    ASSERT_TRUE(on_worker([this] { return open_screen_stop_window(f.app); }));
    EXPECT_TRUE(f.host.window("screen-stop")->visible);
    EXPECT_EQ(f.host.window("screen-stop")->spec.x, 670);
}

TEST_F(StopWindowTest, WithoutACompositorTheBarIsAnOpaqueBannerFromItsFirstFrame) {
    // [composited, transparent, background, address]
    struct Case {
        bool composited;
        bool transparent;
        std::optional<std::uint32_t> background;
        const char* url;
    };
    const Case cases[] = {
        {true, true, std::nullopt, "yuvoai://localhost/screen-stop.html?ui_locale=ru"},
        {false, false, 0x1f7ae0, "yuvoai://localhost/screen-stop.html?ui_locale=ru&surface=opaque"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.composited ? "composited" : "not composited");
        Monitor monitor{0, 0, 1920, 1200, 1.0};
        monitor.composited = c.composited;
        f.host.monitor = std::optional<Monitor>(monitor);
        ASSERT_TRUE(on_worker([this] { return open_screen_stop_window(f.app); }));
        const auto* w = f.host.window("screen-stop");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->url, c.url);
        EXPECT_EQ(w->spec.transparent, c.transparent);
        EXPECT_EQ(w->spec.background, c.background);
        // Its place and its click-through do not change.
        EXPECT_TRUE(w->spec.click_through);
        EXPECT_EQ(w->spec.width, 580);
        // Needed between cases: the next open would find this window and show it with the address
        // and background of the case before.
        ASSERT_TRUE(f.host.destroy_window("screen-stop"));
    }
}

TEST_F(StopWindowTest, NoMonitorAFailedQueryOrAFailedShowLeaveNoWindow) {
    // The query succeeds but finds nothing, so the error is a code of the opener's own; the failed
    // query further down passes its text on unchanged.
    f.host.monitor = std::optional<Monitor>();
    auto none = on_worker([this] { return open_screen_stop_window(f.app); });
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "screen_monitor_unavailable");

    f.host.monitor = fail("no display is open");
    auto broken = on_worker([this] { return open_screen_stop_window(f.app); });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "no display is open");

    f.host.monitor = std::optional<Monitor>(Monitor{0, 0, 1920, 1080, 1.0});
    f.host.next_show_failure = "cannot map";
    auto unshown = on_worker([this] { return open_screen_stop_window(f.app); });
    ASSERT_FALSE(unshown);
    EXPECT_EQ(unshown.error(), "cannot map");
    EXPECT_FALSE(f.host.has_window("screen-stop"));
    // The list shows that the window was made and then taken down after the failed show, not that
    // it was never created.
    EXPECT_EQ(f.host.destroyed, std::vector<std::string>{"screen-stop"});
}

TEST_F(StopWindowTest, TheRecordCarriesTheRealHandleOrNothing) {
    auto missing = on_worker([this] { return screen_stop_control_window(f.app); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "screen_stop_window_unavailable");

    ASSERT_TRUE(on_worker([this] { return open_screen_stop_window(f.app); }));
    auto record = on_worker([this] { return screen_stop_control_window(f.app); });
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ((*record)["hwnd"], f.host.window("screen-stop")->handle);
    EXPECT_EQ((*record)["pid"], static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ((*record)["kind"], "indicator");

    // The window stays open; losing the handles alone is enough to turn the record into an error.
    f.host.handles = false;  // a window system without X11 windows
    auto none = on_worker([this] { return screen_stop_control_window(f.app); });
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), kNoX11Handle);
}

TEST_F(StopWindowTest, OverlappingOpensShareOneWindowAndItsHandle) {
    // Each worker reads the record after its own open has returned, so a handle is there whichever
    // thread made the window. The error is wrapped again because the two calls return different
    // result types.
    auto open_and_record = [this] {
        auto opened = open_screen_stop_window(f.app);
        if (!opened) return Result<Json>(fail(opened.error()));
        return screen_stop_control_window(f.app);
    };
    // on_worker waits for its work to finish, so two calls to it would not overlap; here both
    // start before the queue is served.
    auto first = std::async(std::launch::async, open_and_record);
    auto second = std::async(std::launch::async, open_and_record);
    for (auto* done : {&first, &second})
        while (done->wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            f.host.drain();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ((*a)["hwnd"], (*b)["hwnd"]);
    EXPECT_EQ(f.host.window_labels(), (std::vector<std::string>{"main", "screen-stop"}));
}

}  // namespace
}  // namespace yuvo

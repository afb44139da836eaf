// The in-memory host: what it records, and the window hooks and dispatcher running on it.
#include <gtest/gtest.h>

#include <thread>

#include "context/application_context.h"
#include "context/page_api.h"
#include "host/test/test_host.h"
#include "main/app.h"
#include "main/shell/window_events.h"

namespace yuvo {
namespace {

using host::test::TestHost;

// Exercises the in-memory host alone, then the application's window hooks and command dispatcher
// on top of it. Calls change the recorded windows, events and tray at once, while posted tasks and
// queued dialog answers wait until drain() or run() takes them on the calling thread. The Wired
// tests install the handlers before the first window is made, then send close requests and
// commands through the host and read the effect from its records. Showing, hiding or emitting to
// an unknown window fails rather than being ignored.
host::WindowSpec spec(const std::string& label, bool visible = true) {
    host::WindowSpec s;
    s.label = label;
    s.url = "yuvoai://localhost/index.html";
    s.title = "T " + label;
    s.visible = visible;
    return s;
}

TEST(TestHost, RecordsWindowsAndRefusesUnknownLabels) {
    TestHost h;
    ASSERT_TRUE(h.create_window(spec("main")));
    // A label is a window's identity, so a second create with it is refused and the list below
    // holds "main" once.
    EXPECT_FALSE(h.create_window(spec("main")));
    ASSERT_TRUE(h.create_window(spec("call", false)));
    EXPECT_EQ(h.window_labels(), (std::vector<std::string>{"main", "call"}));
    EXPECT_TRUE(h.window("main")->visible);
    EXPECT_FALSE(h.window("call")->visible);

    ASSERT_TRUE(h.hide_window("main"));
    EXPECT_FALSE(h.window("main")->visible);
    ASSERT_TRUE(h.show_window("main"));
    ASSERT_TRUE(h.focus_window("call"));
    EXPECT_TRUE(h.window("call")->focused);
    EXPECT_FALSE(h.window("main")->focused);
    ASSERT_TRUE(h.set_window_title("main", "New"));
    EXPECT_EQ(h.window("main")->title, "New");
    EXPECT_EQ(h.window_url("main"), "yuvoai://localhost/index.html");
    EXPECT_NE(h.window_handle("main"), 0u);
    // Zero stands for no handle, so a lookup by an unknown label answers without an error.
    EXPECT_EQ(h.window_handle("nowhere"), 0u);

    using Op = Result<void> (TestHost::*)(const std::string&);
    // The five methods share one signature, so pointers to them let one loop check that they fail
    // with the same text.
    for (Op op : {&TestHost::show_window, &TestHost::hide_window, &TestHost::focus_window,
                  &TestHost::unminimize_window, &TestHost::destroy_window}) {
        auto r = (h.*op)("nowhere");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "window not found: nowhere");
    }
    ASSERT_TRUE(h.destroy_window("call"));
    EXPECT_EQ(h.destroyed, std::vector<std::string>{"call"});
    EXPECT_FALSE(h.has_window("call"));
}

TEST(TestHost, EmitToEveryWindowOrOneThatExists) {
    TestHost h;
    ASSERT_TRUE(h.create_window(spec("main")));
    ASSERT_TRUE(h.emit(std::nullopt, "a", Json{{"x", 1}}));
    ASSERT_TRUE(h.emit(std::string("main"), "b", nullptr));
    EXPECT_FALSE(h.emit(std::string("call"), "c", nullptr));
    // Three emits, two records: the one to the missing window left nothing behind.
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_FALSE(h.events[0].label.has_value());
    EXPECT_EQ(h.events[0].payload, (Json{{"x", 1}}));
    EXPECT_EQ(h.events[1].label, "main");
}

TEST(TestHost, TrayLabelsChangeByIdAndUnknownIdsFail) {
    TestHost h;
    EXPECT_FALSE(h.set_tray_item_label("quit", "Quit"));
    host::TraySpec tray{"YuvoAI", "", {{"show", "Show"}, {"quit", "Quit"}}, false};
    ASSERT_TRUE(h.create_tray(tray));
    ASSERT_TRUE(h.set_tray_item_label("quit", "Beenden"));
    EXPECT_EQ(h.tray->items[1].label, "Beenden");
    EXPECT_FALSE(h.set_tray_item_label("nope", "x"));
}

TEST(TestHost, DialogsAnswerFromTheQueueOnTheLoopOrWhenAnswered) {
    TestHost h;
    h.dialog_answers.push_back(host::local_entries({"/a", "/b"}));
    std::vector<host::DialogAnswer> got;
    auto record = [&got](host::DialogAnswer a) { got.push_back(std::move(a)); };
    h.open_dialog({}, record);
    EXPECT_TRUE(got.empty());  // answers arrive on the loop, not inside the call
    h.drain();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0]->size(), 2u);
    EXPECT_EQ((*got[0])[1].path, "/b");
    EXPECT_TRUE((*got[0])[1].local);

    h.open_dialog({}, record);
    h.drain();
    EXPECT_EQ(got.size(), 1u);  // nothing queued: the dialog stays open
    // The callback runs inside this call, without a drain, and receives the missing value as it
    // is. The second answer below finds no open dialog and returns false.
    EXPECT_TRUE(h.answer_dialog(std::nullopt));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[1].has_value());
    EXPECT_FALSE(h.answer_dialog(std::nullopt));
    EXPECT_EQ(h.dialogs.size(), 2u);
}

TEST(TestHost, OpenUriRecordsOrFailsAsConfigured) {
    TestHost h;
    ASSERT_TRUE(h.open_uri("https://app.yuvoai.com/"));
    h.open_uri_failure = "no handler";
    auto r = h.open_uri("https://example.com/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no handler");
    EXPECT_EQ(h.opened_uris, std::vector<std::string>{"https://app.yuvoai.com/"});
}

TEST(TestHost, PostQueuesFromAnyThreadAndRunStopsAtQuit) {
    TestHost h;
    int ran = 0;
    std::thread worker([&h, &ran] {
        // The counter needs no lock: the worker just queues the increments, and they run on the
        // test thread inside run(), after the join.
        for (int i = 0; i < 10; ++i) h.post([&ran] { ++ran; });
        h.post([&h] { h.quit(7); });
    });
    worker.join();
    EXPECT_EQ(ran, 0);
    // Ten increments and the quit. The quit was posted last, so run() gets through the ten before
    // it returns 7.
    EXPECT_EQ(h.pending(), 11u);
    EXPECT_EQ(h.run(), 7);
    EXPECT_EQ(ran, 10);
}

// The window hooks and the dispatcher, wired as start-up wires them, on the test host.
class Wired : public ::testing::Test {
  protected:
    void SetUp() override {
        install_handlers(app);
        ASSERT_TRUE(host.create_window(spec("main")));
    }
    TestHost host;
    context::ApplicationContext ctx =
        context::build_application_context(context::embedded_assets());
    Runtime runtime;
    ManagedState state;
    // Built from the members above, so it must stay declared after them; it is also destroyed
    // before them.
    App app{host, ctx, runtime, state, {"yuvoai-desktop"}, "."};
};

TEST_F(Wired, CloseButtonHidesMainAndLetsOtherWindowsGo) {
    // True means the hook kept the window and hid it; false, as for "other" below, lets the host
    // remove it.
    EXPECT_TRUE(host.request_close("main"));
    EXPECT_FALSE(host.window("main")->visible);
    ASSERT_TRUE(host.create_window(spec("other")));
    EXPECT_FALSE(host.request_close("other"));
    EXPECT_FALSE(host.has_window("other"));
}

TEST_F(Wired, ShowMainAnswersAndShowsTheHiddenWindow) {
    ASSERT_TRUE(host.hide_window("main"));
    auto answer = host.invoke("desktop_show_main", nullptr);
    ASSERT_TRUE(answer.has_value());
    // Two layers: the optional tells whether the command was answered at all, the result inside it
    // whether it succeeded. The emit_to case further down has the first without the second.
    ASSERT_TRUE(*answer);
    EXPECT_EQ(answer->value(), (Json{{"ok", true}}));
    EXPECT_TRUE(host.window("main")->visible);
    EXPECT_TRUE(host.window("main")->focused);
}

TEST_F(Wired, PageEventsGoThroughTheHost) {
    auto sent = host.invoke("plugin:event|emit", Json{{"event", "x"}, {"payload", 3}});
    ASSERT_TRUE(sent && *sent);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].event, "x");
    auto missing = host.invoke("plugin:event|emit_to",
                               Json{{"target", "call"}, {"event", "x"}, {"payload", 3}});
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(*missing);
}

TEST(PageApi, FiveScriptsCoreFirst) {
    auto scripts = context::page_api_scripts();
    ASSERT_EQ(scripts.size(), 5u);
    EXPECT_NE(scripts[0].find("DesktopBridge"), std::string::npos);
    // The core script takes index 0, so module i sits at i + 1: "shell" has i = 2 and is looked
    // for in scripts[3] as "plugin:shell|" with its opening quote.
    const char* modules[] = {"autostart", "dialog", "shell", "updater"};
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(scripts[static_cast<std::size_t>(i) + 1].find(std::string("\"plugin:") +
                                                                modules[i] + "|"),
                  std::string::npos)
            << modules[i];
}

}  // namespace
}  // namespace yuvo

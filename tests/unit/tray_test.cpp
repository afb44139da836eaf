/*
 * Drives the tray, the second-launch hook and the quit command against the in-memory host and
 * reads the outcome from its windows, tray and exit code. build_tray takes the labels from the
 * stored language and hides main for a background start; after that, a left click, the open item,
 * a second launch and the show command lead to the same restored window. Quitting goes through one
 * flag, exit_requested: the call that sets it starts the shutdown task, which has to be joined
 * before the exit code is read.
 */
#include "main/shell/tray.h"
#include "main/shell/main_window.h"
#include "main/shell/quit.h"
#include "main/shell/window_events.h"
#include "unit/shell_fixture.h"

namespace yuvo {
namespace {

using shell_test::Profile;
using shell_test::TestApp;
using shell_test::write_file;
using E = host::TrayIconEvent;

// Joins id and label so that one comparison checks order, ids and texts together, as in
// "quit=Quit".
std::vector<std::string> labels(const host::TraySpec& tray) {
    std::vector<std::string> out;
    for (const auto& item : tray.items) out.push_back(item.id + "=" + item.label);
    return out;
}

// Sets the state farthest from restored, so a path that leaves out showing, unminimizing or
// focusing fails the check in restored().
void hide_and_minimize(TestApp& t) {
    auto& main = t.host.windows.at("main");
    main.visible = false;
    main.minimized = true;
    main.focused = false;
}

bool restored(TestApp& t) {
    const auto& main = t.host.windows.at("main");
    return main.visible && !main.minimized && main.focused;
}

TEST(Tray, ItemsFollowTheStoredLanguage) {
    // Left without its closing brace: each stored text begins with a comma and ends the object, as
    // in ,"language":"en"}.
    const std::string head =
        R"({"schema":"yuvo.desktop.preferences.v1","onboarding_complete":true)";
    struct Case {
        const char* stored;  // nullptr: no file
        std::vector<std::string> items;
    };
    // Expected for a missing file, an unsupported language and a record refused for another field:
    // with update_channel "x" even a valid "en" is lost.
    const std::vector<std::string> russian = {"open=Открыть YuvoAI", "quit=Выйти"};
    const Case cases[] = {
        {nullptr, russian},
        {R"(,"language":"en"})", {"open=Open YuvoAI", "quit=Quit"}},
        {R"(,"language":"ru"})", russian},
        {R"(,"language":"de"})", russian},
        {R"(,"language":"en","update_channel":"x"})", russian},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "no file");
        Profile profile;
        TestApp t;
        if (c.stored) write_file(t.prefs_file(), head + c.stored);
        ASSERT_TRUE(build_tray(*t.app));
        ASSERT_TRUE(t.host.tray);
        EXPECT_EQ(labels(*t.host.tray), c.items);
        EXPECT_EQ(t.host.tray->tooltip, "YuvoAI Desktop");
        EXPECT_EQ(t.host.tray->icon_png, t.context.default_window_icon_png);
        EXPECT_FALSE(t.host.tray->menu_on_left_click);
        ASSERT_TRUE(t.state.language_menu);
        EXPECT_EQ(t.state.language_menu->open_item, "open");
        EXPECT_EQ(t.state.language_menu->quit_item, "quit");
        EXPECT_TRUE(t.host.windows.at("main").visible);
    }
}

TEST(Tray, OnlyAnExactBackgroundArgumentHidesMain) {
    struct Case {
        std::vector<std::string> argv;
        bool background;
    };
    const Case cases[] = {
        {{"/opt/y/yuvoai-desktop", "--background"}, true},
        {{"/opt/y/yuvoai-desktop", "x", "--background", "y"}, true},
        {{"--background"}, true},  // the program path counts too
        {{"/opt/y/yuvoai-desktop"}, false},
        {{"/opt/y/yuvoai-desktop", "--Background"}, false},
        {{"/opt/y/yuvoai-desktop", "--background=1"}, false},
        {{"/opt/y/yuvoai-desktop", "--background "}, false},
        {{"/opt/y/yuvoai-desktop", "-background"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        EXPECT_EQ(started_in_background(c.argv), c.background);
        Profile profile;
        TestApp t(c.argv);
        ASSERT_TRUE(build_tray(*t.app));
        // The argument is checked twice: as a plain question above, and here by its effect when
        // build_tray decides whether main stays visible.
        EXPECT_EQ(t.host.windows.at("main").visible, !c.background);
    }
}

TEST(Tray, OnlyReleasingTheLeftButtonBringsMainBack) {
    struct Case {
        E event;
        bool shows;
    };
    const Case cases[] = {
        {{E::Kind::Click, E::Button::Left, E::State::Up}, true},
        {{E::Kind::Click, E::Button::Left, E::State::Down}, false},
        {{E::Kind::Click, E::Button::Right, E::State::Up}, false},
        {{E::Kind::Click, E::Button::Right, E::State::Down}, false},
        {{E::Kind::Click, E::Button::Middle, E::State::Up}, false},
        {{E::Kind::DoubleClick, E::Button::Left, E::State::Up}, false},
        {{E::Kind::Enter, E::Button::Left, E::State::Up}, false},
        {{E::Kind::Move, E::Button::Left, E::State::Up}, false},
        {{E::Kind::Leave, E::Button::Left, E::State::Up}, false},
    };
    Profile profile;
    TestApp t;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.event.kind) << "/" << int(c.event.button) << "/"
                                        << int(c.event.state));
        // Repeated for each event because the first case restores main, and the ones after it
        // would start from a visible window.
        hide_and_minimize(t);
        t.host.handlers.on_tray_icon(c.event);
        if (c.shows) {
            EXPECT_TRUE(restored(t));
        } else {
            EXPECT_FALSE(t.host.windows.at("main").visible);
            EXPECT_TRUE(t.host.windows.at("main").minimized);
        }
    }
}

TEST(Tray, OpenItemSecondLaunchAndShowCommandRestoreMain) {
    Profile profile;
    TestApp t;
    hide_and_minimize(t);
    t.host.handlers.on_tray_menu("open");
    EXPECT_TRUE(restored(t));

    hide_and_minimize(t);
    // A second launch brings main back even with --background; that argument counts for the first
    // start.
    on_second_instance(*t.app, {"/opt/y/yuvoai-desktop", "--background"}, "/");
    EXPECT_TRUE(restored(t));

    hide_and_minimize(t);
    for (const char* other : {"Open", "OPEN", "open ", "", "quit2"})
        t.host.handlers.on_tray_menu(other);
    EXPECT_FALSE(t.host.windows.at("main").visible);
    EXPECT_FALSE(t.state.exit_requested);

    EXPECT_EQ(t.invoke("desktop_show_main").value(), (Json{{"ok", true}}));
    EXPECT_TRUE(restored(t));

    // Without "main" nothing happens and the command still answers.
    t.host.windows.clear();
    t.host.handlers.on_tray_menu("open");
    EXPECT_EQ(t.invoke("desktop_show_main").value(), (Json{{"ok", true}}));
}

TEST(Quit, TrayAndCommandStartTheShutdownOnceAndAlwaysAnswer) {
    Profile profile;
    TestApp t;
    t.host.handlers.on_tray_menu("quit");
    EXPECT_TRUE(t.state.exit_requested);
    EXPECT_EQ(t.invoke("desktop_quit").value(), (Json{{"ok", true}}));
    t.host.handlers.on_tray_menu("quit");
    EXPECT_EQ(t.invoke("desktop_quit").value(), (Json{{"ok", true}}));
    // False says that a shutdown is already under way; the command does not pass this on and
    // answers ok either way.
    EXPECT_FALSE(request_quit(*t.app));
    // The task sets the exit code, so it may be read only after the join.
    t.join_tasks();
    // No local service runs, so the task went straight to the exit.
    EXPECT_EQ(t.host.exit_code, 0);
}

TEST(Quit, ManyRacingQuitsStartOneShutdown) {
    Profile profile;
    TestApp t;
    std::vector<std::thread> threads;
    // Counts the calls that returned true. Testing and setting the flag has to be one step: if two
    // threads could both find it clear, this would exceed 1.
    std::atomic<int> started{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { started += request_quit(*t.app) ? 1 : 0; });
    for (auto& th : threads) th.join();
    EXPECT_EQ(started, 1);
}

TEST(Quit, AFlagPutBackByAFailedUpdateLetsTheNextQuitRun) {
    Profile profile;
    TestApp t;
    // Set by hand with no shutdown task behind it, so request_quit has to hold back on the flag
    // alone.
    t.state.exit_requested = true;  // an update is being applied
    EXPECT_FALSE(request_quit(*t.app));
    EXPECT_EQ(t.invoke("desktop_quit").value(), (Json{{"ok", true}}));
    // Clearing the flag makes quitting possible again; left set, later quits would be answered but
    // start nothing.
    t.state.exit_requested = false;  // the update failed to install
    EXPECT_TRUE(request_quit(*t.app));
    t.join_tasks();
    EXPECT_EQ(t.host.exit_code, 0);
}

}  // namespace
}  // namespace yuvo

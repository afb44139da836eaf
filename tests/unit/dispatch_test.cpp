/*
 * Drives the command dispatcher through AppFixture: a command name and JSON arguments go in, by
 * f.call or straight through the host's on_invoke handler, and the tests read back the Result, the
 * windows' state and the recorded events. Between them they settle which names and pages are
 * refused, on which thread a synchronous body answers, and what an error text has to name. Each
 * test builds its own fixture, so hidden windows and earlier events do not carry over.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.h"
#include "main/dispatch/command_table.h"

namespace yuvo {
namespace {

using testing::AppFixture;

// A success is never a mention, so one check shows both that the call failed and that its error
// holds the text.
bool mentions(const Result<Json>& r, const std::string& what) {
    return !r.ok() && r.error().find(what) != std::string::npos;
}

TEST(Dispatch, NamesThatNoCommandBearsAreRejectedNamingThem) {
    AppFixture f;
    // "desktop_show" is the front part of desktop_show_main, so a lookup that matched prefixes
    // would fail here.
    for (const char* name : {"desktop_Quit", "desktop_quit ", "desktop_show", "plugin"}) {
        auto r = f.call(name);
        EXPECT_TRUE(mentions(r, name)) << name << ": " << (r.ok() ? r->dump() : r.error());
    }
}

// Which pages count as the own ones: own_origin_test.cpp runs its table through here too.
TEST(Dispatch, AForeignPageIsRefusedNamingTheCommand) {
    AppFixture f;
    (void)f.host.hide_window("main");
    // The window was hidden beforehand: its staying hidden shows that the refusal came before the
    // body ran.
    auto r = f.call("desktop_show_main", nullptr, "main", "https://example.com/");
    EXPECT_TRUE(mentions(r, "desktop_show_main not allowed"));
    EXPECT_FALSE(f.host.window("main")->visible);
}

TEST(Dispatch, SynchronousBodiesAnswerBeforeTheDispatcherReturns) {
    AppFixture f;
    (void)f.host.hide_window("main");
    std::optional<Result<Json>> answer;
    std::thread::id replied_on;
    host::InvokeCall c;
    c.command = "desktop_show_main";
    c.window_label = "main";
    c.page_url = "yuvoai://localhost/index.html";
    c.reply = [&](Result<Json> r) {
        replied_on = std::this_thread::get_id();
        answer = std::move(r);
    };
    // The handler is called directly and nothing is waited for afterwards, so a reply put off
    // until later would leave `answer` empty.
    f.host.handlers.on_invoke(std::move(c));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(replied_on, std::this_thread::get_id());
    const auto* main = f.host.window("main");
    EXPECT_TRUE(main->visible && main->focused && !main->minimized);
}

TEST(Dispatch, AsynchronousCommandsDecodeInTheirTaskAndAnswerOnce) {
    AppFixture f;
    // 30.5 is a number but not a whole one; the error must name both the argument and the command.
    auto bad = f.call("desktop_chat_messages", {{"chatId", "c"}, {"before", ""}, {"limit", 30.5}});
    EXPECT_TRUE(mentions(bad, "limit"));
    EXPECT_TRUE(mentions(bad, "desktop_chat_messages"));
    // A command whose body has not been built yet answers an error, never success.
    for (const auto& spec : command_table()) {
        // Only commands without arguments are tried, since an empty call to the others could fail
        // in decoding before the missing body is noticed.
        if (spec.body || spec.run != Run::Async || !spec.args.empty()) continue;
        auto r = f.call(std::string(spec.name));
        ASSERT_FALSE(r.ok()) << spec.name;
        EXPECT_EQ(r.error(), "desktop_command_unavailable") << spec.name;
        break;
    }
}

TEST(Dispatch, FrameworkEventOperationsPassTheGateOthersAreRefusedByName) {
    AppFixture f;
    EXPECT_TRUE(f.call("plugin:event|listen", {{"event", "desktop-language-changed"}}).ok());
    auto emitted = f.call("plugin:event|emit_to",
                          {{"target", "main"}, {"event", "x-test"}, {"payload", {{"a", 1}}}});
    ASSERT_TRUE(emitted.ok()) << emitted.error();
    ASSERT_FALSE(f.host.events.empty());
    EXPECT_EQ(f.host.events.back().event, "x-test");
    EXPECT_EQ(f.host.events.back().payload, Json({{"a", 1}}));
    for (const char* op : {"plugin:dialog|open", "plugin:shell|spawn", "plugin:autostart|enable",
                           "plugin:updater|check", "plugin:window|close"}) {
        EXPECT_TRUE(mentions(f.call(op, Json::object()), op)) << op;
    }
    // The page is checked for event operations too: a listen like the one accepted above fails
    // from a foreign address.
    EXPECT_FALSE(
        f.call("plugin:event|listen", {{"event", "x"}}, "main", "https://example.com/").ok());
}

}  // namespace
}  // namespace yuvo

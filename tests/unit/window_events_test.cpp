/*
 * Covers two decisions of the shell's window handling: what a close request does to a window, and
 * whether a page may capture media. The close test drives a test host and looks at the window's
 * visibility and the emitted events. The permission test calls decide_media_permission directly
 * with a window label, a page address and a kind, so it needs no app.
 */
#include "main/shell/window_events.h"
#include "unit/shell_fixture.h"

namespace yuvo {
namespace {

using host::PermissionAnswer;
using host::PermissionKind;
using shell_test::Profile;
using shell_test::TestApp;

TEST(WindowEvents, CloseOfMainHidesAndOfCallAsksThePageToEndTheCall) {
    Profile profile;
    TestApp t;
    (void)t.host.create_window({.label = "call", .url = "yuvoai://localhost/call.html"});

    EXPECT_TRUE(t.host.request_close("main"));
    EXPECT_FALSE(t.host.windows.at("main").visible);
    // Hiding main emits nothing, so the single event counted further down can come only from the
    // call window.
    EXPECT_TRUE(t.host.events.empty());

    EXPECT_TRUE(t.host.request_close("call"));
    // The window stays visible: the request only emits an event, and closing is left to whoever
    // handles it.
    EXPECT_TRUE(t.host.windows.at("call").visible);
    ASSERT_EQ(t.host.events.size(), 1u);
    EXPECT_EQ(t.host.events[0].label, std::nullopt);  // every window
    EXPECT_EQ(t.host.events[0].event, "call-close-requested");
    EXPECT_TRUE(t.host.events[0].payload.is_null());

    // Labels match exactly, including case. The handler is called directly because this test
    // creates no windows with these labels.
    for (const char* other : {"Main", "settings", ""})
        EXPECT_FALSE(t.host.handlers.on_close_requested(other)) << other;
}

TEST(MediaPermission, OnlyOwnPagesOfMainAndCallGetCaptureWithoutAPrompt) {
    struct Case {
        const char* label;
        std::optional<std::string> url;
        PermissionKind kind;
        PermissionAnswer answer;
    };
    const auto A = PermissionAnswer::Allow;
    const auto D = PermissionAnswer::Deny;
    const auto Def = PermissionAnswer::Default;
    const auto Mic = PermissionKind::Microphone;
    const auto Cam = PermissionKind::Camera;
    const Case cases[] = {
        {"call", "yuvoai://localhost/call.html?mode=video", Mic, A},
        {"call", "yuvoai://localhost/call.html", Cam, A},
        {"main", "yuvoai://localhost/index.html", Mic, A},
        {"main", "yuvoai://localhost/index.html", Cam, A},
        {"main", "http://localhost/", Mic, D},
        {"main", "https://example.com/", Cam, D},
        {"main", "file:///index.html", Mic, D},
        {"main", "yuvoai://other/index.html", Mic, D},
        {"main", std::nullopt, Mic, D},
        {"screen-stop", "yuvoai://localhost/screen-stop.html", Cam, D},
        {"Main", "yuvoai://localhost/index.html", Mic, D},
        {"main", "yuvoai://localhost/index.html", PermissionKind::Other, Def},
        {"screen-stop", "https://example.com/", PermissionKind::Other, Def},
        // Screen capture is the local service's: refused even for the own pages.
        {"main", "yuvoai://localhost/index.html", PermissionKind::DisplayCapture, D},
        {"call", "yuvoai://localhost/call.html?mode=video", PermissionKind::DisplayCapture, D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << " " << c.url.value_or("(none)"));
        EXPECT_EQ(decide_media_permission(c.label, c.url, c.kind), c.answer);
    }
}

}  // namespace
}  // namespace yuvo

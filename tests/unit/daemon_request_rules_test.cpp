/*
 * Checks three rules that need no service or socket: which request paths may go out, which time
 * limit a path gets, and which sign-in credentials are acceptable. Each test runs a table of
 * inputs through one function and names the failing row. The tables sit close to the boundaries,
 * pairing an accepted input with a nearly equal refused one, and the tests share no state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "main/account/sign_in.h"
#include "main/daemon/daemon_request.h"
#include "main/daemon/request_limit.h"
#include "service/limit_rule.h"

namespace yuvo {
namespace {

TEST(DaemonPathGuard, PassesOnlyPathsUnderV1WithoutAmbiguousParts) {
    // The last row decodes to "..x", a plain name and not a dot segment. An encoded slash is
    // accepted within the query.
    const char* passed[] = {
        "/v1/",
        "/v1/auth",
        "/v1/chat/search?q=a%2Fb&limit=20",
        "/v1/chat/chats/a.b/messages",  // dots inside a segment are plain text
        "/v1/chat/chats/...",           // three dots are no dot segment
        "/v1/work/x?path=../etc",       // the query is not a path
        "/v1/chat/chats/%2e%2ex",
    };
    for (const char* path : passed) EXPECT_TRUE(check_daemon_path(path)) << path;

    // Doubled slashes and backslashes are refused even in the query, while dot segments count only
    // before the "?". Encoded dots are judged as dots, in either letter case and when mixed with
    // plain ones. "/v1" lacks the slash that "/v1/" has.
    const char* denied[] = {
        "/v1",
        "v1/auth",
        "/v2/auth",
        "/V1/auth",
        "",
        "//v1/auth",
        "/v1//auth",
        "/v1/auth//",
        "/v1/chat/search?q=a//b",
        "/v1/auth\\x",
        "/v1/chat/search?q=\\",
        "/v1/chat/chats/../delete",
        "/v1/chat/chats/..",
        "/v1/chat/chats/./delete",
        "/v1/./auth",
        "/v1/..",
        "/v1/chat/chats/..?x=1",
        "/v1/chat/chats/%2e%2e/delete",
        "/v1/chat/chats/.%2E/delete",
        "/v1/chat/chats/%2E./delete",
        "/v1/chat/chats/%2e/delete",
    };
    for (const char* path : denied) {
        auto r = check_daemon_path(path);
        // "passed" is no error code, so a path wrongly let through shows up as a mismatch.
        EXPECT_EQ(r ? "passed" : r.error(), "desktop_daemon_path_denied") << path;
    }
}

// The rule that the forwarding tests hold every row's class against (service/limit_rule.h).
TEST(DaemonTimeLimit, FirstMatchingRuleDecides) {
    using service_test::limit_for_path;
    struct Case {
        const char* path;
        Limit limit;
    };
    // Several rules look at the end of the whole string, query included: ".../omni/voice" is Long,
    // but with "?x=1" it falls to Standard. The duplex rule still matches with a query. "mcp"
    // counts only directly after "/v1/", so the workspace path is Standard.
    const Case cases[] = {
        {"/v1/mcp/connections", Limit::Mcp},
        {"/v1/mcp/x/omni/voice", Limit::Mcp},  // the MCP rule comes first
        {"/v1/workspaces/w/mcp/s/test", Limit::Standard},
        {"/v1/chat/chats/c/omni/duplex/close", Limit::Long},
        {"/v1/chat/chats/c/omni/duplex/ticket?x=1", Limit::Long},
        {"/v1/chat/chats/c/omni/voice", Limit::Long},
        {"/v1/chat/chats/c/omni/voice?x=1", Limit::Standard},
        {"/v1/chat/voice/transcribe", Limit::Long},
        {"/v1/chat/chats/c/execution-settings", Limit::Long},
        {"/v1/work/execution-settings", Limit::Long},
        {"/v1/computer/start", Limit::Long},
        {"/v1/computer/call/start", Limit::Long},
        {"/v1/computer/start?x=1", Limit::Standard},
        {"/v1/computer/call/start?x=1", Limit::Standard},
        {"/v1/computer/stop", Limit::Standard},
        {"/v1/computer/call/stop", Limit::Standard},
        {"/v1/auth", Limit::Standard},
        // Uploads and saves the service finishes even after a client gave up.
        {"/v1/chat/chats/c1/attachments/path", Limit::Long},
        {"/v1/chat/chats/c1/attachments/clipboard", Limit::Long},
        {"/v1/chat/chats/c1/artifacts/a1/save-path", Limit::Long},
        {"/v1/chat/chats/c1/artifacts/a1/preview?media=true", Limit::Standard},
        {"/v1/chat/chats/c1/messages", Limit::Standard},
        {"/v1/chat/chats/c1/attachments/path?x=1", Limit::Standard},
        {"/v1/work/tasks/t/save-path", Limit::Standard},
        {"/v1/chat/runs/r1/attachments/path", Limit::Standard},
    };
    for (const auto& c : cases) EXPECT_EQ(limit_for_path(c.path), c.limit) << c.path;
    // The classes above are only names; these lines pin the seconds a request really gets.
    EXPECT_EQ(limit_seconds(Limit::Standard).count(), 20);
    EXPECT_EQ(limit_seconds(Limit::Mcp).count(), 60);
    EXPECT_EQ(limit_seconds(Limit::Long).count(), 650);
}

TEST(SignInCredentials, BoundsCountBytesAndBlankLoginsFail) {
    const std::string cyrillic200 = [] {
        std::string s;
        // 200 letters make 400 bytes, so this login is over the limit of 200 although its
        // character count is not.
        for (int i = 0; i < 200; ++i) s += "\xD0\xB0";  // "а", two bytes
        return s;
    }();
    struct Case {
        std::string login;
        std::string password;
        bool ok;
    };
    // A login may have up to 200 bytes and a password 1 to 4096; each bound is tried at its last
    // good value and one past it. The login with a blank on either side has 1 + 199 + 1 = 201
    // bytes and fails, though trimmed it would fit.
    const Case cases[] = {
        {"alice", "secret", true},
        {" alice ", "secret", true},
        {std::string(200, 'a'), std::string(4096, 'p'), true},
        {"   ", "secret", false},
        {"\xE3\x80\x80\t", "secret", false},  // U+3000 and a tab are blank too
        {"", "secret", false},
        {std::string(201, 'a'), "secret", false},
        {cyrillic200, "secret", false},
        {" " + std::string(199, 'a') + " ", "secret", false},  // blanks count towards 200
        {"alice", "", false},
        {"alice", std::string(4097, 'p'), false},
        {"alice", " ", true},  // a password is never trimmed
    };
    for (const auto& c : cases) {
        auto r = check_credentials(c.login, c.password);
        // Sizes are printed because the rows differ mostly in length, and values of up to 4097
        // bytes would swamp the output.
        EXPECT_EQ(static_cast<bool>(r), c.ok) << c.login.size() << " / " << c.password.size();
        if (!r) {
            // The error is the same whichever field failed.
            EXPECT_EQ(r.error(), "desktop_credentials_invalid");
        }
    }
}

}  // namespace
}  // namespace yuvo

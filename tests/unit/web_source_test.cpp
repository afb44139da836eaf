/*
 * Sends addresses through the desktop_open_web_source command and checks what reaches the system
 * opener, which the test host records in opened_uris. An accepted address must arrive there once,
 * in normal form, with a null answer to the caller. A refused one must give a fixed error code and
 * never reach the opener.
 */
#include "main/shell/web_source.h"
#include "unit/shell_fixture.h"

namespace yuvo {
namespace {

using shell_test::Profile;
using shell_test::TestApp;

Result<Json> open(TestApp& t, const std::string& url) {
    return t.invoke("desktop_open_web_source", {{"url", url}});
}

TEST(WebSource, OnlyPlainWebAddressesAreOpenedInTheirNormalForm) {
    struct Case {
        std::string url;
        const char* opened;  // nullptr: "invalid_web_source"
    };
    // The base is 20 bytes long, so 4076 letters reach exactly 4096 bytes, the longest input
    // accepted; one more is refused.
    const std::string base = "https://example.com/";
    // Surrounding spaces are dropped, but a tab or newline is refused, although URL parsing by the
    // standard would silently strip it. U+00A0 lies just past the C1 controls and is
    // percent-encoded instead.
    const Case cases[] = {
        {"https://example.com/chat?x=1#y", "https://example.com/chat?x=1#y"},
        {"HTTPS://EXAMPLE.COM", "https://example.com/"},
        {"http://example.com:80/a b", "http://example.com/a%20b"},
        {"  https://example.com/  ", "https://example.com/"},
        {base + std::string(4096 - base.size(), 'a'), "(same)"},
        {base + std::string(4097 - base.size(), 'a'), nullptr},
        {"", nullptr},
        {"file:///x", nullptr},
        {"javascript:x", nullptr},
        {"mailto:a@example.com", nullptr},
        {"yuvoai://localhost/index.html", nullptr},
        {"https://u:p@h/", nullptr},
        {"https://u@h/", nullptr},
        {"https://:p@h/", nullptr},
        {"https://exa\tmple.com/", nullptr},
        {"https://example.com/\n", nullptr},
        {"https://example.com/\x7F", nullptr},
        {"https://example.com/\xC2\x85", nullptr},  // U+0085, a C1 control
        {"https://example.com/\xC2\xA0", "https://example.com/%C2%A0"},
        // A "%" without two hex digits after it stays as it is.
        {"https://example.com/100%", "https://example.com/100%"},
        {"https://example.com/?q=50%off", "https://example.com/?q=50%off"},
        {"https://example.com/a%2", "https://example.com/a%2"},
        {"https://example.com/#%zz", "https://example.com/#%zz"},
        {"example.com", nullptr},
        {"https://", nullptr},
    };
    for (const auto& c : cases) {
        // Keeps the 4096-byte inputs from flooding a failure report.
        SCOPED_TRACE(c.url.substr(0, 60));
        // A new profile and app for each case start opened_uris empty, so the size checks below
        // count this case alone. The profile is declared first and therefore outlives the app.
        Profile profile;
        TestApp t;
        auto answer = open(t, c.url);
        if (!c.opened) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), "invalid_web_source");
            EXPECT_TRUE(t.host.opened_uris.empty());
            continue;
        }
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->is_null());
        ASSERT_EQ(t.host.opened_uris.size(), 1u);
        // "(same)" means the input must arrive unchanged, which spares the table a second copy of
        // the long address.
        EXPECT_EQ(t.host.opened_uris[0], std::string(c.opened) == "(same)" ? c.url : c.opened);
    }
}

TEST(WebSource, AnOpenerFailureIsBrowserUnavailable) {
    Profile profile;
    TestApp t;
    // The opener's own text must not reach the caller, who gets only the fixed code.
    t.host.open_uri_failure = "no handler for https";
    EXPECT_EQ(open(t, "https://example.com/").error(), "browser_unavailable");
}

}  // namespace
}  // namespace yuvo

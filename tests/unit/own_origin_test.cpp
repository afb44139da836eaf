// One table of addresses (tests/support/own_origin_cases.json), run against the rule itself
// and against each native place that asks it; the GUI test runs the same table through the
// real web view's navigation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "context/own_origin.h"

namespace yuvo {
namespace {

struct OriginCase {
    std::string url;
    bool own;
};

// The table path is relative to the working directory when YUVO_SOURCE_DIR is unset. The two lists
// become one vector whose flag holds the expected answer, so the tests below can share a single
// loop.
std::vector<OriginCase> origin_cases() {
    const char* src = std::getenv("YUVO_SOURCE_DIR");
    std::ifstream in(std::filesystem::path(src ? src : ".") /
                     "tests/support/own_origin_cases.json");
    Json table = Json::parse(in);
    std::vector<OriginCase> out;
    for (const auto& url : table.at("own")) out.push_back({url.get<std::string>(), true});
    for (const auto& url : table.at("foreign")) out.push_back({url.get<std::string>(), false});
    return out;
}

TEST(OwnOrigin, TheTableCoversTheOwnSpellingsAndTheLookAlikes) {
    auto cases = origin_cases();
    // The floor keeps a shortened table from passing: a loop over no cases would check nothing and
    // still succeed.
    ASSERT_GE(cases.size(), 20u);
    for (const auto& c : cases) EXPECT_EQ(context::is_own_page_url(c.url), c.own) << c.url;
}

TEST(OwnOrigin, TheDispatcherRunsCommandsOnlyForTheOwnPages) {
    for (const auto& c : origin_cases()) {
        // A fixture for each address, so a window shown by an earlier own address cannot count for
        // the next one.
        testing::AppFixture f;
        (void)f.host.hide_window("main");
        // The window was hidden just before, so being visible afterwards means that the command
        // body ran; a refusal has to show in both the result and the window.
        auto r = f.call("desktop_show_main", nullptr, "main", c.url);
        EXPECT_EQ(r.ok(), c.own) << c.url << ": " << (r.ok() ? r->dump() : r.error());
        EXPECT_EQ(f.host.window("main")->visible, c.own) << "the body ran? " << c.url;
    }
}

TEST(OwnOrigin, OnlyTheOwnPagesGetTheMicrophone) {
    for (const auto& c : origin_cases())
        EXPECT_EQ(decide_media_permission("main", c.url, host::PermissionKind::Microphone),
                  c.own ? host::PermissionAnswer::Allow : host::PermissionAnswer::Deny)
            << c.url;
}

}  // namespace
}  // namespace yuvo

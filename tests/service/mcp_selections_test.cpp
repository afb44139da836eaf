// Redeeming a picked MCP program: once, for its own workspace, within five minutes, on a
// clock the test moves. The request itself goes to the real stand-in.
#include <gtest/gtest.h>

#include "main/dispatch/command_table.h"
#include "main/workspaces/mcp_programs.h"
#include "service/signed_in_fixture.h"

namespace yuvo::service_test {
namespace {

// Milliseconds, as the 360000 steps for six minutes below show.
constexpr std::uint64_t kStart = 1'800'000'000'000;

// Picking and adding read the same now_, so a test ages a selection by moving that one field
// between the two calls.
class Selections : public SignedIn {
  protected:
    // A program picked for `workspace` at the current fake time.
    std::string pick(const std::string& workspace, const std::string& path = "/usr/bin/true") {
        const std::string id = "pick-test-" + std::to_string(++picks_);
        // Two results are nested here: that of reaching the map under its lock, and that of the
        // store itself. Both are checked below.
        auto stored = app_.state.pending_mcp_programs.with([&](McpProgramMap& map) {
            return store_pending_mcp_program(map, id, {workspace, path, "true", 0}, now_);
        });
        // EXPECT, since gtest's ASSERT macros can't be used in a function that returns a value.
        EXPECT_TRUE(stored && *stored);
        return id;
    }

    // Calls the command's function directly so that the test's clock can be passed in, but decodes
    // the page's arguments with the spec from the real command table. A decoding error comes back
    // in the same form as a refusal.
    Result<Json> add(const std::string& workspace, const std::string& selection,
                     Json args = Json::array()) {
        const Json page = {{"workspaceId", workspace},
                           {"serverId", "local_tools"},
                           {"selectionId", selection},
                           {"args", std::move(args)}};
        const CommandSpec* spec = find_command("desktop_add_mcp_stdio");
        auto decoded = decode_args(spec->name, spec->args, page);
        if (!decoded) return fail(decoded.error());
        return add_mcp_stdio(app_, Call{"", std::move(decoded.value()), spec->limit},
                             [this] { return now_; });
    }

    std::string code(const Result<Json>& r) { return r ? "ok" : r.error(); }

    std::uint64_t now_ = kStart;
    int picks_ = 0;
};

TEST_F(Selections, ASelectionIsSentOnceWithItsProgramAndArguments) {
    const auto id = pick("ws-demo");
    const auto before = command_requests().size();
    auto first = add("ws-demo", id, {"--stdio", ""});
    ASSERT_TRUE(first) << first.error();
    const Json line = command_requests().back();
    EXPECT_EQ(command_requests().size(), before + 1);
    EXPECT_EQ(line["path"], "/v1/workspaces/ws-demo/integrations/mcp/stdio");
    // The page sent just the selection id; the program path comes from the stored pick. The empty
    // second argument must survive.
    EXPECT_EQ(line["body_text"],
              R"({"args":["--stdio",""],"program":"/usr/bin/true","server_id":"local_tools"})");
    EXPECT_EQ(code(add("ws-demo", id)), "desktop_mcp_picker_expired");

    const auto empty = pick("ws-site");
    ASSERT_TRUE(add("ws-site", empty));
    EXPECT_EQ(command_requests().back()["body_text"],
              R"({"args":[],"program":"/usr/bin/true","server_id":"local_tools"})");
}

TEST_F(Selections, AnotherWorkspaceOrAnOldSelectionSpendsItWithoutSending) {
    const auto id = pick("ws-demo");
    const auto before = command_requests().size();
    // The wrong workspace uses the selection up, so the right one finds nothing on the next line.
    EXPECT_EQ(code(add("ws-site", id)), "desktop_mcp_picker_scope_invalid");
    EXPECT_EQ(code(add("ws-demo", id)), "desktop_mcp_picker_expired");

    // Six minutes old and never purged: refused as out of scope, and gone.
    const auto old = pick("ws-demo");
    // 360000 ms is past the five-minute limit of 300000.
    now_ += 360000;
    EXPECT_EQ(code(add("ws-demo", old)), "desktop_mcp_picker_scope_invalid");
    EXPECT_EQ(code(add("ws-demo", old)), "desktop_mcp_picker_expired");
    // Six minutes old and purged by a later pick: never made, as far as adding knows.
    const auto purged = pick("ws-demo");
    now_ += 360000;
    // This pick is made for its side effect: storing it drops the aged entry, which is why the
    // code below is "expired" on the first try and not "scope invalid".
    pick("ws-demo");
    EXPECT_EQ(code(add("ws-demo", purged)), "desktop_mcp_picker_expired");
    // One count covers all the refusals above: none of them may reach the service.
    EXPECT_EQ(command_requests().size(), before);
}

// Arguments are checked before the selection is taken; in the other order the last add would
// answer "expired". Seventeen arguments are too many, while sixteen of 512 characters each still
// pass.
TEST_F(Selections, RefusedArgumentsKeepTheSelection) {
    const auto id = pick("ws-demo");
    EXPECT_EQ(code(add("ws-demo", id, Json(std::vector<std::string>(17, "a")))),
              "desktop_mcp_stdio_invalid");
    EXPECT_EQ(code(add("ws-demo", id, {"a\tb"})), "desktop_mcp_stdio_invalid");
    EXPECT_TRUE(add("ws-demo", id, Json(std::vector<std::string>(16, std::string(512, 'a')))));
}

// The selection is taken before the request goes out, so a failed attempt needs a fresh pick.
TEST_F(Selections, ARefusalOfTheServiceStillSpendsTheSelection) {
    const auto id = pick("ws-gone");
    auto refused = add("ws-gone", id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "workspace_not_found: ws-gone");
    EXPECT_EQ(code(add("ws-gone", id)), "desktop_mcp_picker_expired");
}

TEST_F(Selections, APoisonedLockAnswersBusy) {
    const auto id = pick("ws-demo");
    // Has to follow the pick, which needs the same lock. The command then goes the ordinary way,
    // without the test's clock.
    app_.state.pending_mcp_programs.poison_for_test();
    EXPECT_EQ(refusal("desktop_add_mcp_stdio", {{"workspaceId", "ws-demo"},
                                                {"serverId", "local_tools"},
                                                {"selectionId", id},
                                                {"args", Json::array()}}),
              "desktop_mcp_picker_busy");
}

}  // namespace
}  // namespace yuvo::service_test

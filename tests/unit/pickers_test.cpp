// The project folder and MCP program pickers on the test host: the dialog each shows, what a
// dismissal, a non-local entry or a refused file answers, and the selections a pick leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "unit/app_fixture.h"
#include "unit/scoped_env.h"

namespace yuvo {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

const Json kCancelled = {{"cancelled", true}, {"ok", true}};

// Folds a result into one string, the JSON text on success and the error code on failure. A
// comparison with an expected code then also fails when the call succeeds, and prints what it
// answered.
std::string code(const Result<Json>& r) {
    return r ? r->dump() : r.error();
}

// An entry as a remote location gives it: a URI but no path, and marked as not local.
host::DialogEntry not_local() {
    return {"", false, "sftp://host/dir"};
}

TEST(Pickers, TheFolderDialogHasOnlyItsTitleAndRefusesWhatIsNoLocalUtf8Path) {
    AppFixture f;
    // A dismissal is queued as nullopt. It has to answer as a successful, cancelled call and not
    // as an error.
    f.host.dialog_answers.push_back(std::nullopt);
    EXPECT_EQ(code(f.call("desktop_pick_workspace_and_add")), kCancelled.dump());
    ASSERT_EQ(f.host.dialogs.size(), 1u);
    const auto& spec = f.host.dialogs[0].spec;
    EXPECT_EQ(spec.kind, host::DialogKind::OpenFolder);
    EXPECT_EQ(spec.title, "Разрешить YuvoAI доступ к проекту");
    EXPECT_EQ(spec.parent_label, "");
    EXPECT_TRUE(spec.filter_patterns.empty());
    EXPECT_TRUE(spec.default_name.empty());

    // One entry for each reason to refuse: no local path, a path with the byte FF, which never
    // occurs in UTF-8, and a relative path. All three give the same code.
    for (const auto& entry :
         {not_local(), host::DialogEntry{"/tmp/bad\xFFname"}, host::DialogEntry{"relative/dir"}}) {
        f.host.dialog_answers.push_back(std::vector<host::DialogEntry>{entry});
        EXPECT_EQ(code(f.call("desktop_pick_workspace_and_add")), "desktop_workspace_path_invalid")
            << entry.path;
    }
}

class ProgramPicker : public ::testing::Test {
  protected:
    // The answer is queued before the call, because the call returns only once it has the
    // command's result and nothing could answer the dialog in between.
    Result<Json> pick(const std::string& path, const std::string& workspace = "w1") {
        f.host.dialog_answers.push_back(host::local_entries({path}));
        return f.call("desktop_pick_mcp_executable", {{"workspaceId", workspace}});
    }
    size_t pending() {
        return *f.state.pending_mcp_programs.with([](McpProgramMap& m) { return m.size(); });
    }
    AppFixture f;
    test::TempDir dir;
};

TEST_F(ProgramPicker, AProgramBecomesAOneTimeSelection) {
    auto picked = pick("/usr/bin/true");
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ((*picked)["name"], "true");
    EXPECT_EQ((*picked)["ok"], true);
    const std::string id = (*picked)["selection_id"];
    // The id carries the process number: in process 4321 it starts with "pick-4321-".
    EXPECT_TRUE(id.starts_with("pick-" + std::to_string(::getpid()) + "-")) << id;
    ASSERT_EQ(f.host.dialogs.size(), 1u);
    const auto& spec = f.host.dialogs[0].spec;
    EXPECT_EQ(spec.kind, host::DialogKind::OpenFile);
    EXPECT_EQ(spec.title, "Выбрать исполняемый файл MCP (получит права пользователя)");
    EXPECT_EQ(spec.parent_label, "");
    EXPECT_TRUE(spec.filter_patterns.empty());
    // The answer is checked for the bare file name; the full path and the workspace are looked up
    // in the stored record under the returned id.
    auto stored = f.state.pending_mcp_programs.with([&](McpProgramMap& m) { return m.at(id); });
    EXPECT_EQ(stored->workspace_id, "w1");
    EXPECT_EQ(stored->path, "/usr/bin/true");
}

TEST_F(ProgramPicker, RefusalsAndDismissalsStoreNothing) {
    fs::create_symlink("/usr/bin/true", dir.path() / "link");
    std::ofstream(dir.path() / "data.txt") << "x";
    // The link is refused although it leads to a program that is accepted by its own path. The
    // text file is a regular file but was created without execute permission. A path that no
    // longer exists has a code of its own.
    const std::pair<std::string, std::string> cases[] = {
        {(dir.path() / "link").string(), "desktop_mcp_program_invalid"},
        {dir.path().string(), "desktop_mcp_program_invalid"},
        {(dir.path() / "data.txt").string(), "desktop_mcp_program_invalid"},
        {(dir.path() / "vanished").string(), "desktop_mcp_program_unavailable"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(code(pick(path)), expected) << path;
    f.host.dialog_answers.push_back(std::vector<host::DialogEntry>{not_local()});
    EXPECT_EQ(code(f.call("desktop_pick_mcp_executable", {{"workspaceId", "w1"}})),
              "desktop_mcp_program_invalid");
    f.host.dialog_answers.push_back(std::nullopt);
    EXPECT_EQ(code(f.call("desktop_pick_mcp_executable", {{"workspaceId", "w1"}})),
              kCancelled.dump());
    // Six attempts came before this: four refused paths, a non-local entry and a dismissal. None
    // may leave an entry that would count towards the limit.
    EXPECT_EQ(pending(), 0u);
    // A bad workspace id opens no dialog.
    const auto shown = f.host.dialogs.size();
    EXPECT_EQ(code(f.call("desktop_pick_mcp_executable", {{"workspaceId", "a b"}})),
              "desktop_workspace_id_invalid");
    EXPECT_EQ(f.host.dialogs.size(), shown);
}

TEST_F(ProgramPicker, TheThirteenthPickIsRefusedAfterItsDialogUntilTheOldestExpires) {
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(pick("/usr/bin/true"));
    EXPECT_EQ(code(pick("/usr/bin/true")), "desktop_mcp_picker_limit");
    // Thirteen dialogs for twelve stored selections: the limit is tested after the user has
    // chosen, not before the dialog opens.
    EXPECT_EQ(f.host.dialogs.size(), 13u);
    EXPECT_EQ(pending(), 12u);
    // Age one selection to five minutes: the next pick purges it and succeeds.
    (void)f.state.pending_mcp_programs.with([](McpProgramMap& m) {
        // Moving the pick time back by the whole lifetime makes the entry at least that old,
        // whatever the clock reads. It does not matter which entry is first in the map.
        m.begin()->second.picked_ms -= kMcpProgramLifeMs;
        return true;
    });
    EXPECT_TRUE(pick("/usr/bin/true"));
    // Twelve, less the expired one, plus the new one, is twelve again.
    EXPECT_EQ(pending(), 12u);
    // Poisoning comes last, because the steps above need a map that still works.
    f.state.pending_mcp_programs.poison_for_test();
    EXPECT_EQ(code(pick("/usr/bin/true")), "desktop_mcp_picker_busy");
}

TEST_F(ProgramPicker, AnOpenDialogHoldsNoLockAndASecondCallOpensASecondDialog) {
    std::vector<Result<Json>> answers;
    for (int i = 0; i < 2; ++i) {
        // The calls go straight to the handler, since the fixture's call waits for a result and
        // could not leave two dialogs open.
        host::InvokeCall c;
        c.command = "desktop_pick_mcp_executable";
        c.args = {{"workspaceId", "w1"}};
        c.window_label = "main";
        c.page_url = "yuvoai://localhost/index.html";
        // The reply only posts to the loop, so the vector is changed where the loop is drained, on
        // the test's thread, and needs no lock.
        c.reply = [&](Result<Json> r) { f.host.post([&, r] { answers.push_back(r); }); };
        f.host.handlers.on_invoke(std::move(c));
    }
    // One deadline bounds both waiting loops, so a dialog or reply that never comes fails the test
    // instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (f.host.dialogs.size() < 2 && std::chrono::steady_clock::now() < deadline) f.host.drain();
    ASSERT_EQ(f.host.dialogs.size(), 2u);
    // Both dialogs are open: an add still takes the map's lock and answers.
    (void)f.state.pending_mcp_programs.with([](McpProgramMap& m) {
        return store_pending_mcp_program(m, "pick-x", {"w1", "/usr/bin/true", "true", 0}, 1);
    });
    // The expected refusal is an answer too: it shows that the call got through while both pickers
    // were still waiting for the user.
    EXPECT_EQ(code(f.call("desktop_add_mcp_stdio", {{"workspaceId", "w1"},
                                                    {"serverId", "s"},
                                                    {"selectionId", "pick-x"},
                                                    {"args", Json::array()}})),
              "desktop_mcp_picker_scope_invalid");
    // Each answer must find an open dialog. One picker is dismissed and the other gets a program.
    EXPECT_TRUE(f.host.answer_dialog(std::nullopt));
    EXPECT_TRUE(f.host.answer_dialog(host::local_entries({"/usr/bin/true"})));
    while (answers.size() < 2 && std::chrono::steady_clock::now() < deadline) f.host.drain();
    ASSERT_EQ(answers.size(), 2u);
    // Only the accepted pick is left; the dismissed picker stored nothing, and "pick-x" is no
    // longer in the map.
    EXPECT_EQ(pending(), 1u);
}

}  // namespace
}  // namespace yuvo

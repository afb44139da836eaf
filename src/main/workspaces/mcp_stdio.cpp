/*
 * Connects a local program to a workspace in two steps, so that the page never handles its path.
 * The first step shows the file dialog, checks the chosen file and stores its path in the pending
 * map under a new selection id. The second takes that entry out of the map, checks it against the
 * workspace and the clock, and posts the stored path to the service. The map is touched only
 * inside short guarded sections, never while the dialog is open or a request is sent. The exported
 * commands differ from the inner functions only in supplying the real clock.
 */
#include "common/clock.h"
#include "common/ids.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/native_dialog.h"
#include "main/settings/localized_text.h"
#include "main/workspaces/mcp_programs.h"
#include "main/workspaces/workspace_bodies.h"
#include "main/workspaces/workspace_rules.h"

namespace yuvo {

namespace {

// Inclusive: sixteen arguments pass and seventeen are refused. An empty list is valid too.
constexpr std::size_t kMaxArgs = 16;

// Looks only at the call and touches no state, which is what lets a refusal leave the pending
// selection unspent.
bool stdio_args_valid(const Call& call) {
    if (!is_valid_id(call.args.str("workspaceId"))) return false;
    if (!is_new_mcp_server_id(call.args.str("serverId"))) return false;
    if (!is_valid_id(call.args.str("selectionId"))) return false;
    const auto& args = call.args.list("args");
    if (args.size() > kMaxArgs) return false;
    for (const auto& arg : args)
        if (!is_valid_mcp_stdio_arg(arg)) return false;
    return true;
}

}  // namespace

Result<Json> pick_mcp_executable(App& app, const Call& call, const NowMs& now) {
    const auto& workspace = call.args.str("workspaceId");
    if (!is_valid_id(workspace)) return fail("desktop_workspace_id_invalid");
    host::DialogSpec spec;
    spec.kind = host::DialogKind::OpenFile;
    spec.title = localized_text(app, "Выбрать исполняемый файл MCP (получит права пользователя)",
                                "Choose a program (runs with your user permissions)");
    spec.parent_label = "";
    // The lock is not held here: the dialog may stay open for as long as the user likes.
    const auto answer = wait_for_dialog(app, std::move(spec));
    // No answer and an empty answer both count as the user backing out. That is a success with
    // "cancelled" set, not an error, and nothing is stored.
    if (!answer || answer->empty()) return Json{{"cancelled", true}, {"ok", true}};
    const host::DialogEntry& entry = answer->front();
    if (!entry.local) return fail("desktop_mcp_program_invalid");
    auto name = check_mcp_program(entry.path);
    if (!name) return fail(name.error());
    // Made only after the file has passed its checks, so a refused pick never yields an id.
    const std::string id = new_picker_selection_id();
    auto stored = app.state.pending_mcp_programs.with([&](McpProgramMap& map) {
        // The clock is read after the dialog has closed, so the time the user spent choosing is
        // not counted.
        return store_pending_mcp_program(map, id, {workspace, entry.path, *name, 0}, now());
    });
    // Two layers of result: the outer one fails when the map could not be entered, the inner one
    // is false when the map was entered but did not take the entry.
    if (!stored) return fail("desktop_mcp_picker_busy");
    if (!*stored) return fail("desktop_mcp_picker_limit");
    return Json{{"name", *name}, {"ok", true}, {"selection_id", id}};
}

Result<Json> desktop_pick_mcp_executable(App& app, const Call& call) {
    return pick_mcp_executable(app, call, unix_time_ms);
}

Result<Json> add_mcp_stdio(App& app, const Call& call, const NowMs& now) {
    // A refused argument leaves the selection in place, so the page can correct and retry.
    if (!stdio_args_valid(call)) return fail("desktop_mcp_stdio_invalid");
    const auto& workspace = call.args.str("workspaceId");
    // The entry is looked up by selection id alone and leaves the map before its workspace is
    // compared. Taking it in one guarded step means two calls with the same id cannot both redeem
    // it.
    auto taken = app.state.pending_mcp_programs.with([&](McpProgramMap& map) {
        return take_pending_mcp_program(map, call.args.str("selectionId"));
    });
    if (!taken) return fail("desktop_mcp_picker_busy");
    if (!*taken) return fail("desktop_mcp_picker_expired");
    // From here the selection is spent, whatever the service answers.
    const PendingMcpProgram& entry = **taken;
    // Workspace and time are judged together, so a refusal on either ground gives the same code,
    // and the user has to pick again.
    if (!mcp_program_redeemable(entry, workspace, now()))
        return fail("desktop_mcp_picker_scope_invalid");
    // The program path comes from the stored entry, not from the call, so the page cannot
    // substitute another one.
    return forward_post(app, call,
                        service_path({"workspaces", workspace, "integrations", "mcp", "stdio"}),
                        Json{{"args", call.args.list("args")},
                             {"program", entry.path},
                             {"server_id", call.args.str("serverId")}});
}

Result<Json> desktop_add_mcp_stdio(App& app, const Call& call) {
    return add_mcp_stdio(app, call, unix_time_ms);
}

}  // namespace yuvo

/*
 * Lists the workspaces and forwards changes to a single one. The list request needs no arguments
 * and goes straight out. The other commands first build their path through one helper, which
 * rejects a bad workspace id before anything is sent, and then post a body holding just the
 * setting to change, or an empty object when the path already says it all.
 */
#include <array>
#include <string_view>

#include "common/ids.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/workspaces/workspace_bodies.h"

namespace yuvo {

namespace {

// Matched exactly and case-sensitively, so "Read" or an empty mode is refused here and never
// reaches the service.
constexpr std::array<std::string_view, 4> kGitModes = {"off", "read", "commit", "pull_request"};

// The id rule first: every command of this file is about one workspace.
Result<ServicePath> workspace_path(const Call& call, std::string_view action) {
    const auto& id = call.args.str("workspaceId");
    if (!is_valid_id(id)) return fail("desktop_workspace_id_invalid");
    // The action becomes the last segment: id "w1" with "git" gives the segments workspaces, w1,
    // git.
    return service_path({"workspaces", id, action});
}

}  // namespace

Result<Json> desktop_workspaces(App& app, const Call& call) {
    return forward_get(app, call, service_path({"workspaces"}));
}

Result<Json> desktop_qualify_workspace(App& app, const Call& call) {
    auto path = workspace_path(call, "qualify");
    if (!path) return fail(path.error());
    return forward_post(app, call, *path, Json::object());
}

Result<Json> desktop_remove_workspace(App& app, const Call& call) {
    auto path = workspace_path(call, "remove");
    if (!path) return fail(path.error());
    return forward_post(app, call, *path, Json::object());
}

Result<Json> desktop_set_workspace_execution(App& app, const Call& call) {
    auto path = workspace_path(call, "execution");
    if (!path) return fail(path.error());
    return forward_post(app, call, *path, Json{{"enabled", call.args.boolean("enabled")}});
}

Result<Json> desktop_set_workspace_git(App& app, const Call& call) {
    auto path = workspace_path(call, "git");
    if (!path) return fail(path.error());
    // Checked after the id, so a call with both a bad id and a bad mode answers
    // desktop_workspace_id_invalid.
    const auto& mode = call.args.str("mode");
    if (std::find(kGitModes.begin(), kGitModes.end(), mode) == kGitModes.end())
        return fail("desktop_git_mode_invalid");
    return forward_post(app, call, *path, Json{{"mode", mode}});
}

}  // namespace yuvo

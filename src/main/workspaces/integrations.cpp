/*
 * Reads and sets a workspace's browser and MCP switches through one service path, GET to read and
 * POST to set.
 */
#include "common/ids.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/workspaces/workspace_bodies.h"

namespace yuvo {

Result<Json> desktop_workspace_integrations(App& app, const Call& call) {
    const auto& id = call.args.str("workspaceId");
    if (!is_valid_id(id)) return fail("desktop_workspace_id_invalid");
    return forward_get(app, call, service_path({"workspaces", id, "integrations"}));
}

Result<Json> desktop_set_workspace_integrations(App& app, const Call& call) {
    const auto& id = call.args.str("workspaceId");
    // The id becomes a path segment, so it is checked before the path is built; the two switches
    // are booleans and need no check of their own.
    if (!is_valid_id(id)) return fail("desktop_workspace_id_invalid");
    // Both switches on every change: the service has no form that changes one alone.
    return forward_post(
        app, call, service_path({"workspaces", id, "integrations"}),
        Json{{"browser", call.args.boolean("browser")}, {"mcp", call.args.boolean("mcp")}});
}

}  // namespace yuvo

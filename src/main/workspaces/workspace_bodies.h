// The workspace, integration, browser-origin, MCP, local-device and access commands: each
// checks its arguments in a fixed order (the first failure answers its code and nothing is
// sent), sends one request to the local service and answers its value unchanged. The native
// side keeps no workspace state; the only state here is the pending MCP program selections.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// Workspaces (workspaces.cpp).
Result<Json> desktop_workspaces(App& app, const Call& call);
// Shows the folder dialog and adds the picked folder (pick_workspace.cpp).
Result<Json> desktop_pick_workspace_and_add(App& app, const Call& call);
Result<Json> desktop_qualify_workspace(App& app, const Call& call);
Result<Json> desktop_remove_workspace(App& app, const Call& call);
Result<Json> desktop_set_workspace_execution(App& app, const Call& call);
Result<Json> desktop_set_workspace_git(App& app, const Call& call);

// Integration switches (integrations.cpp).
Result<Json> desktop_workspace_integrations(App& app, const Call& call);
Result<Json> desktop_set_workspace_integrations(App& app, const Call& call);

// Allowed browser origins (browser_origins.cpp).
Result<Json> desktop_add_browser_origin(App& app, const Call& call);
Result<Json> desktop_remove_browser_origin(App& app, const Call& call);

// MCP servers reached over HTTP, and testing or removing any server (mcp_http.cpp).
Result<Json> desktop_add_mcp_http(App& app, const Call& call);
Result<Json> desktop_test_mcp(App& app, const Call& call);
Result<Json> desktop_remove_mcp(App& app, const Call& call);

// MCP programs over standard input and output: the picker keeps the program under a one-time
// selection id that adding redeems (mcp_stdio.cpp).
Result<Json> desktop_pick_mcp_executable(App& app, const Call& call);
Result<Json> desktop_add_mcp_stdio(App& app, const Call& call);

// The user's MCP connections (mcp_connections.cpp).
Result<Json> desktop_mcp_connections(App& app, const Call& call);

// The paired local device and the access preferences (local_device.cpp).
Result<Json> desktop_local_device_status(App& app, const Call& call);
Result<Json> desktop_local_device_pairing(App& app, const Call& call);
Result<Json> desktop_pair_local_device(App& app, const Call& call);
Result<Json> desktop_unpair_local_device(App& app, const Call& call);
Result<Json> desktop_local_device_start(App& app, const Call& call);
Result<Json> desktop_local_device_stop(App& app, const Call& call);
Result<Json> desktop_local_device_restart(App& app, const Call& call);
Result<Json> desktop_access_preferences(App& app, const Call& call);
Result<Json> desktop_set_access_preferences(App& app, const Call& call);
Result<Json> desktop_prepare_computer(App& app, const Call& call);

}  // namespace yuvo

// Workspaces, access and integrations: the paired device, workspaces, browser origins, MCP servers
// and access preferences.
#include "main/dispatch/rows.h"

#include "main/workspaces/workspace_bodies.h"

namespace yuvo::rows {

// Ties each command name to its declared arguments and its handler. The handlers fetch arguments
// by these same names and by matching type, so a renamed key or changed type has to be altered in
// both places. For example, the stdio row declares "args" as A::StrList because its handler reads
// it with args.list, while "selectionId" is A::Str and is read with args.str. An empty list marks
// a command that takes no arguments, such as the folder picker, which gets its input from the
// dialog. Only desktop_mcp_connections is wrapped in an explicit limit, Limit::Mcp.
std::vector<CommandSpec> workspace_rows() {
    // clang-format off
    return {
        async_row("desktop_local_device_status", {}, &desktop_local_device_status),
        async_row("desktop_local_device_pairing", {}, &desktop_local_device_pairing),
        async_row("desktop_pair_local_device", {}, &desktop_pair_local_device),
        async_row("desktop_unpair_local_device", {}, &desktop_unpair_local_device),
        async_row("desktop_local_device_start", {}, &desktop_local_device_start),
        async_row("desktop_local_device_stop", {}, &desktop_local_device_stop),
        async_row("desktop_local_device_restart", {}, &desktop_local_device_restart),
        async_row("desktop_workspaces", {}, &desktop_workspaces),
        async_row("desktop_pick_workspace_and_add", {}, &desktop_pick_workspace_and_add),
        async_row("desktop_qualify_workspace", {{"workspaceId", A::Str}}, &desktop_qualify_workspace),
        async_row("desktop_remove_workspace", {{"workspaceId", A::Str}}, &desktop_remove_workspace),
        async_row("desktop_set_workspace_execution", {{"workspaceId", A::Str}, {"enabled", A::Bool}}, &desktop_set_workspace_execution),
        async_row("desktop_set_workspace_git", {{"workspaceId", A::Str}, {"mode", A::Str}}, &desktop_set_workspace_git),
        async_row("desktop_workspace_integrations", {{"workspaceId", A::Str}}, &desktop_workspace_integrations),
        async_row("desktop_set_workspace_integrations", {{"workspaceId", A::Str}, {"browser", A::Bool}, {"mcp", A::Bool}}, &desktop_set_workspace_integrations),
        async_row("desktop_add_browser_origin", {{"workspaceId", A::Str}, {"origin", A::Str}, {"allowLoopback", A::Bool}}, &desktop_add_browser_origin),
        async_row("desktop_remove_browser_origin", {{"workspaceId", A::Str}, {"origin", A::Str}}, &desktop_remove_browser_origin),
        async_row("desktop_add_mcp_http", {{"workspaceId", A::Str}, {"serverId", A::Str}, {"url", A::Str}, {"allowLocal", A::Bool}}, &desktop_add_mcp_http),
        async_row("desktop_remove_mcp", {{"workspaceId", A::Str}, {"serverId", A::Str}}, &desktop_remove_mcp),
        async_row("desktop_test_mcp", {{"workspaceId", A::Str}, {"serverId", A::Str}}, &desktop_test_mcp),
        async_row("desktop_pick_mcp_executable", {{"workspaceId", A::Str}}, &desktop_pick_mcp_executable),
        async_row("desktop_add_mcp_stdio", {{"workspaceId", A::Str}, {"serverId", A::Str}, {"selectionId", A::Str}, {"args", A::StrList}}, &desktop_add_mcp_stdio),
        with_limit(Limit::Mcp, async_row("desktop_mcp_connections", {{"action", A::Str}, {"payload", A::Any, true}}, &desktop_mcp_connections)),
        async_row("desktop_access_preferences", {}, &desktop_access_preferences),
        async_row("desktop_set_access_preferences", {{"preferences", A::Any}}, &desktop_set_access_preferences),
        async_row("desktop_prepare_computer", {}, &desktop_prepare_computer),
    };
    // clang-format on
}

}  // namespace yuvo::rows

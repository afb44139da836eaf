// The URL is the user's text as typed: its form, scheme and address rules are the service's
// to judge, so only its size is bounded here.
#include "common/ids.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/workspaces/workspace_bodies.h"
#include "main/workspaces/workspace_rules.h"

namespace yuvo {

namespace {

// The limit counts bytes, not characters, and is inclusive: a URL of 2000 bytes is forwarded, one
// of 2001 is refused.
constexpr std::size_t kMaxUrlBytes = 2000;

// Shared by testing and removing. Both ids are checked before they become path segments, and a bad
// one of either kind gives the same code. The server id is held to the general id rule alone; the
// tighter length cap for new ids applies only when a server is added.
Result<ServicePath> server_path(const Call& call, std::string_view action) {
    const auto& workspace = call.args.str("workspaceId");
    const auto& server = call.args.str("serverId");
    if (!is_valid_id(workspace) || !is_valid_id(server)) return fail("desktop_mcp_id_invalid");
    return service_path({"workspaces", workspace, "integrations", "mcp", server, action});
}

}  // namespace

// The new server's id travels in the body, because the last path segment here names the transport,
// "http". One code covers a bad workspace id, a bad server id and an overlong URL.
Result<Json> desktop_add_mcp_http(App& app, const Call& call) {
    const auto& workspace = call.args.str("workspaceId");
    const auto& server = call.args.str("serverId");
    const auto& url = call.args.str("url");
    if (!is_valid_id(workspace) || !is_new_mcp_server_id(server) || url.size() > kMaxUrlBytes)
        return fail("desktop_mcp_http_invalid");
    return forward_post(
        app, call, service_path({"workspaces", workspace, "integrations", "mcp", "http"}),
        Json{
            {"allow_local", call.args.boolean("allowLocal")}, {"server_id", server}, {"url", url}});
}

Result<Json> desktop_test_mcp(App& app, const Call& call) {
    auto path = server_path(call, "test");
    // The error is wrapped again because the two results hold different value types; the code
    // itself passes through unchanged.
    if (!path) return fail(path.error());
    return forward_post(app, call, *path, Json::object());
}

Result<Json> desktop_remove_mcp(App& app, const Call& call) {
    auto path = server_path(call, "remove");
    if (!path) return fail(path.error());
    return forward_post(app, call, *path, Json::object());
}

}  // namespace yuvo

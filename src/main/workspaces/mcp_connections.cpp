// One command for every operation on the user's MCP connections. A payload may carry a
// bearer token: it is passed through to the service and kept or written nowhere else.
#include <array>
#include <string_view>

#include "common/sorted_json.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/workspaces/workspace_bodies.h"

namespace yuvo {

namespace {

constexpr std::size_t kMaxPayloadBytes = 12000;
constexpr std::array<std::string_view, 5> kActions = {"list", "save", "test", "remove", "enabled"};

}  // namespace

Result<Json> desktop_mcp_connections(App& app, const Call& call) {
    const auto& action = call.args.str("action");
    if (std::find(kActions.begin(), kActions.end(), action) == kActions.end())
        return fail("desktop_mcp_action_invalid");
    Json payload = call.args.opt_json("payload").value_or(Json::object());
    if (!payload.is_object()) return fail("desktop_mcp_config_invalid");
    // Measured as it goes out (sorted, compact, UTF-8), and for "list" too, which sends none.
    std::size_t size = 0;
    try {
        size = compact_sorted_text(payload).size();
    } catch (const Json::exception&) {
        return fail("desktop_mcp_config_invalid");
    }
    if (size > kMaxPayloadBytes) return fail("desktop_mcp_config_invalid");
    if (action == "list") return forward_get(app, call, service_path({"mcp", "connections"}));
    return forward_post(app, call, service_path({"mcp", "connections", action}), payload);
}

}  // namespace yuvo

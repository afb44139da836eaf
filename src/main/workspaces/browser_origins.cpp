// The origin is the user's text as typed (the pane trims it): its form, scheme and loop-back
// rules are the service's to judge, so only its size is bounded here.
#include "common/ids.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/workspaces/workspace_bodies.h"

namespace yuvo {

namespace {

constexpr std::size_t kMaxOriginBytes = 512;

// One code for both checks, the workspace id's included.
bool origin_args_valid(const Call& call) {
    return is_valid_id(call.args.str("workspaceId")) &&
           call.args.str("origin").size() <= kMaxOriginBytes;
}

}  // namespace

Result<Json> desktop_add_browser_origin(App& app, const Call& call) {
    if (!origin_args_valid(call)) return fail("desktop_browser_origin_invalid");
    const auto& id = call.args.str("workspaceId");
    return forward_post(app, call, service_path({"workspaces", id, "integrations", "origin"}),
                        Json{{"allow_loopback", call.args.boolean("allowLoopback")},
                             {"origin", call.args.str("origin")}});
}

Result<Json> desktop_remove_browser_origin(App& app, const Call& call) {
    if (!origin_args_valid(call)) return fail("desktop_browser_origin_invalid");
    const auto& id = call.args.str("workspaceId");
    return forward_post(app, call,
                        service_path({"workspaces", id, "integrations", "origin", "remove"}),
                        Json{{"origin", call.args.str("origin")}});
}

}  // namespace yuvo

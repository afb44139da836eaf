/*
 * Fetches the approvals of one chat from the local service, refusing an invalid chat id before any
 * request is made.
 */
#include "common/ids.h"
#include "main/chat/chat_bodies.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"

namespace yuvo {

Result<Json> desktop_chat_approvals(App& app, const Call& call) {
    const auto& id = call.args.str("chatId");
    if (!is_valid_id(id)) return fail("desktop_chat_id_invalid");
    return forward_get(app, call, service_path({"chat", "chats", id, "approvals"}));
}

}  // namespace yuvo

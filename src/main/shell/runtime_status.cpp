/*
 * Turns the descriptor from ensure_daemon into the page's answer; its error is passed on
 * unchanged, and "recovery" is a fixed text.
 */
#include "main/shell/runtime_status.h"

#include "main/daemon/daemon_start.h"

namespace yuvo {

Result<Json> desktop_runtime_status(App& app, const Call&) {
    auto descriptor = ensure_daemon(app);
    if (!descriptor) return fail(descriptor.error());
    Json answer = Json::object();
    answer["ok"] = true;
    answer["instance_id"] = descriptor->instance_id;
    answer["pid"] = descriptor->pid;
    answer["started_ms"] = descriptor->started_ms;
    answer["recovery"] = "automatic";
    return answer;
}

}  // namespace yuvo

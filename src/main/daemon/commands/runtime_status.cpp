#include "main/daemon/commands/runtime_status.h"

#include <cstdint>

#include "main/daemon/daemon_start.h"

namespace yuvo {

namespace {

// X11 and Wayland have no per-process permission to take the foreground: the service raises
// its own windows. The call stays so that the descriptor is still read at this point.
void permit_foreground(std::uint32_t /*pid*/) {}

}  // namespace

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

void allow_daemon_foreground() {
    auto descriptor = read_runtime_descriptor();
    if (!descriptor) return;
    permit_foreground(descriptor->pid);
}

}  // namespace yuvo

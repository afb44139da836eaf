/*
 * Reads the runtime descriptor and, if that succeeds, posts an empty JSON object to
 * "/v1/runtime/shutdown"; a failed read ends the call with nothing sent.
 */
#include "main/daemon/shutdown_request.h"

#include <chrono>

#include "main/daemon/daemon_request.h"
#include "main/daemon/runtime_descriptor.h"

namespace yuvo {

void shutdown_daemon_blocking() {
    constexpr std::chrono::milliseconds kBeforeExitLimit{2000};
    auto descriptor = read_runtime_descriptor();
    if (!descriptor) return;
    (void)send_daemon_request(*descriptor, "POST", service_path({"runtime", "shutdown"}),
                              Json::object(), SendOptions{kBeforeExitLimit});
}

}  // namespace yuvo

// Finding a live local service, and starting the sidecar when none answers.
//
// Blocking: a start holds its worker thread for up to the rounds of its StartWait plus the
// probes (20 s by default).
// Run these on a worker of the runtime, never on the main loop. Nothing serialises starts:
// two calls that find no live service at the same time each start a sidecar.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "host/child_process.h"
#include "main/app.h"
#include "main/daemon/runtime_descriptor.h"

namespace yuvo {

inline constexpr std::string_view kSidecarName = "yuvoai-desktop-daemon";

// True only when the service named by `descriptor` answers "GET /v1/runtime/ping" with a
// 2xx status and a JSON object whose "schema" is "yuvo.desktop.ipc.v2" and whose
// "instance_id" equals the descriptor's.
bool ping_daemon(const RuntimeDescriptor& descriptor);

// The environment the sidecar gets, in order: the client's values of the Windows names and
// of the few POSIX names a desktop process needs, each only when set. Never PATH.
std::vector<std::pair<std::string, std::string>> daemon_environment();

// The sidecar command for a resource folder (the folder of the executable): program,
// arguments "--bff-url", "--app-version", "--parent-pid" and the environment, with
// PLAYWRIGHT_BROWSERS_PATH when "<resource_dir>/ms-playwright" is a directory.
// Error: "desktop_daemon_sidecar_unavailable" when the folder is not known.
Result<host::ChildSpec> sidecar_command(std::string_view resource_dir);

// How long a start waits for the new service: a pause, then a look for its descriptor and a
// probe, `rounds` times.
struct StartWait {
    int rounds = 200;
    std::chrono::milliseconds pause{100};
};

// The descriptor of a service that has just answered its probe, starting the sidecar from
// `resource_dir` when none does. Errors: "desktop_daemon_sidecar_unavailable",
// "desktop_daemon_start_failed", "desktop_daemon_start_timeout".
Result<RuntimeDescriptor> ensure_daemon(std::string_view resource_dir, StartWait wait = {});
inline Result<RuntimeDescriptor> ensure_daemon(App& app) {
    return ensure_daemon(app.resource_dir);
}

}  // namespace yuvo

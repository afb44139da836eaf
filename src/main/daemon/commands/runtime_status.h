// What the rest of the client learns from the runtime descriptor: the status command of the
// main window, and the permission for the service to bring its windows to the front.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// Makes sure the service runs (starting it when needed) and reports which instance answers:
// {"ok": true, "instance_id", "pid", "started_ms", "recovery": "automatic"}. Worker thread.
Result<Json> desktop_runtime_status(App& app, const Call& call);

// Lets the service's process bring its own windows to the front during screen control.
// Reads the descriptor only (no probe, no start) and never fails towards its caller.
void allow_daemon_foreground();

}  // namespace yuvo

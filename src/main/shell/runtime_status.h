// The status command of the main window: which instance of the service answers.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// Makes sure the service runs (starting it when needed) and reports which instance answers:
// {"ok": true, "instance_id", "pid", "started_ms", "recovery": "automatic"}. Worker thread.
Result<Json> desktop_runtime_status(App& app, const Call& call);

}  // namespace yuvo

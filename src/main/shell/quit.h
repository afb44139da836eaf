// Quitting happens once: the first quit, from the tray or a page, starts the shutdown task;
// every later one only answers.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// Any thread. Starts graceful_shutdown on the runtime when this call swapped exit_requested
// from false; answers whether it did.
bool request_quit(App& app);

// Answers {"ok": true} whether or not this call started the shutdown.
Result<Json> desktop_quit(App& app, const Call& call);

}  // namespace yuvo

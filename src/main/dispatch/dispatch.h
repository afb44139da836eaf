// The one invoke handler: every page call arrives here on the main thread.
#pragma once

#include "host/host.h"
#include "main/app.h"

namespace yuvo {

// Answers every call exactly once. Synchronous bodies run here, on the main thread;
// asynchronous ones run as their own task on the runtime.
void dispatch_command(App& app, host::InvokeCall call);

}  // namespace yuvo

// Ending screen control: the local service stops control of a call and then control as
// such, the "screen-stop" window goes away and the pages are told.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"

namespace yuvo {

// Blocking; runs on a worker of the runtime. Both stop requests are always sent, the window
// is destroyed and "screen-control-stopped" goes to "call" and then "main" whatever they
// answered. Answers the first request's error, else the second's, else {"ok": true}.
Result<Json> stop_screen_control(App& app);

}  // namespace yuvo

// Ending screen control: the local service stops control of a call and then control as
// such, the "screen-stop" window goes away and the pages are told.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"

namespace yuvo {

// Blocking; runs on a worker of the runtime. Both stop requests are always sent. When both
// succeed, the window is destroyed and "screen-control-stopped" goes to "call" and then
// "main", and the answer is {"ok": true}. When either fails, the service's state is read:
// with no control left the same happens for the windows whose sessions it reports ended;
// otherwise (or when the state cannot be read) the bar stays or comes back, hears
// "screen-stop-failed", and only windows whose sessions are reported ended are told. The
// answer is then the first request's error, else the second's.
Result<Json> stop_screen_control(App& app);

}  // namespace yuvo

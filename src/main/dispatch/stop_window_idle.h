// The screen-stop window goes once no screen control is left, neither a call's nor the main
// window's. Both the call's clean-up and the screen commands run this check, so it sits
// below both.
#pragma once

#include "main/app.h"

namespace yuvo {

// Blocking; runs on a worker of the runtime. Asks the service for the call's control state
// and then for the main window's; a failed request, or either answer active in the mode
// "control", keeps the window. Otherwise "screen-stop" is destroyed if it exists. Reports
// nothing.
void close_stop_window_if_idle(App& app);

}  // namespace yuvo

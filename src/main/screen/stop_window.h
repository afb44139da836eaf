// The screen-stop window: opening it for a control start, and the record of it that the
// local service receives with that start.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"

namespace yuvo {

// The handle of a window that has none under this window system (Wayland).
inline constexpr const char* kNoX11Handle = "screen-stop window has no X11 handle";

// Blocking; runs on a worker. An existing "screen-stop" is shown again (neither moved nor
// resized). Otherwise the bar is made over the primary monitor, hidden and click-through,
// see-through where the screen is composited and an opaque banner where it is not, then shown; a
// failure to show destroys it. The look-up and the creation are one turn of the main loop, so
// starts that overlap share one window. Once the bar is up, its follower runs
// (stop_bar_follower.h). Errors: the monitor query's text, "screen_monitor_unavailable", the
// window system's text.
Result<void> open_screen_stop_window(App& app);

// Blocking; runs on a worker. {"hwnd": the X window id, "kind": "indicator", "pid": this
// process}. Errors: "screen_stop_window_unavailable" without the window, kNoX11Handle.
Result<Json> screen_stop_control_window(App& app);

}  // namespace yuvo

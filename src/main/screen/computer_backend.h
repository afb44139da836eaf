// The one command through which the pages reach screen sharing and computer control. The
// local service captures, performs input and keeps sessions and permissions; this side checks
// the caller and the arguments, forwards one request, and keeps the screen-stop window in
// step with control.
#pragma once

#include <span>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/actions.h"
#include "main/dispatch/call.h"

namespace yuvo {

// "emergency_stop" from "call", "main" or "screen-stop"; names beginning "call_" from "call";
// every other name from "main".
bool computer_window_allows(std::string_view window, std::string_view action);

// The body of `desktop_computer`: the window's check, then the action's row. Worker thread.
Result<Json> computer_backend(App& app, const Call& call);

// The actions of `desktop_computer`, with the keys each reads and its time-limit class.
std::span<const ActionSpec> computer_actions();

}  // namespace yuvo

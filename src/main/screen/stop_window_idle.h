// The screen-stop window goes once no screen control is left, neither a call's nor the main
// window's: the screen's rule, with what the stop routine and the bar's follower read of the
// state. The call's clean-up runs this check as well, so the layer check (scripts/layers.py)
// puts this file on a floor of its own, below the subsystems.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"

namespace yuvo {

// Blocking; runs on a worker of the runtime. Asks the service for the call's control state
// and then for the main window's; a failed request, or either answer active in the mode
// "control", keeps the window, and so does a control start still waiting for its answer.
// Otherwise "screen-stop" is destroyed if it exists. Reports nothing.
void close_stop_window_if_idle(App& app);

// The service's two control states, the call's and the main window's, as it answered them.
struct ControlStates {
    Result<Json> call;
    Result<Json> chat;
};

// Blocking; worker. Both states, the call's first. The main window's session is taken from
// that window's own last read when it is recent, so that a pointer the service hands out once
// still reaches the window.
ControlStates read_control_states(App& app);

// Any thread. Notes an answer of the main window's state read for read_control_states, and
// hands that answer a pointer an earlier read of the client's own took from the service.
void note_chat_state(Result<Json>& state);

// Neither state reports control, each either read or unreadable because no service runs. A
// state the service failed to answer (a fault, a hang) may hide control: it does not count.
bool no_control_left(const ControlStates& states);

// The answer was read and reports its session active, in whatever mode.
bool reports_active(const Result<Json>& state);

// Main thread. Each window whose session the service reports inactive (or that no running
// service can hold) hears "screen-control-stopped".
void tell_ended_sessions(App& app, const ControlStates& states);

// Main thread. The service ended control: unless a control start still waits for its answer
// (which then learns it itself), the bar goes and the windows whose sessions ended are told.
// Answers whether the bar is gone.
bool end_stop_bar(App& app, const ControlStates& states);

}  // namespace yuvo

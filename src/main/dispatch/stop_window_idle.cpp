#include "main/dispatch/stop_window_idle.h"

#include "main/dispatch/forward.h"
#include "main/run_on_main.h"

namespace yuvo {

namespace {

// True when the answer leaves no control to keep the window for.
bool lets_window_go(const Result<Json>& state) {
    if (!state) return false;
    if (!state->is_object()) return true;
    auto active = state->find("active");
    auto mode = state->find("mode");
    const bool controlling = active != state->end() && active->is_boolean() &&
                             active->get<bool>() && mode != state->end() && mode->is_string() &&
                             mode->get_ref<const std::string&>() == "control";
    return !controlling;
}

}  // namespace

void close_stop_window_if_idle(App& app) {
    // Run after a call or a control has ended, with no command of its own: the standard class.
    if (!lets_window_go(read_get(app, Call{}, "/v1/computer/call/state"))) return;
    if (!lets_window_go(read_get(app, Call{}, "/v1/computer/state"))) return;
    (void)run_on_main(app, [&app] {
        if (app.host.has_window("screen-stop")) (void)app.host.destroy_window("screen-stop");
    });
}

}  // namespace yuvo

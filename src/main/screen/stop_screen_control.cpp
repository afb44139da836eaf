#include "main/screen/stop_screen_control.h"

#include "main/daemon/daemon_request.h"
#include "main/run_on_main.h"
#include "main/screen/stop_window.h"
#include "main/screen/stop_window_idle.h"
#include "main/state/screen_control.h"

namespace yuvo {

Result<Json> stop_screen_control(App& app) {
    ++screen_control_state().stops;
    auto call_stop =
        daemon_request(app, "POST", service_path({"computer", "call", "stop"}), Json::object());
    auto stop = daemon_request(app, "POST", service_path({"computer", "stop"}), Json::object());

    if (call_stop && stop) {
        // Windows live on the main loop; the answer waits for the window work so that it
        // comes after the pages were told. A loop that ended first has no window left to tell.
        (void)run_on_main(app, [&app] {
            if (app.host.has_window("screen-stop")) (void)app.host.destroy_window("screen-stop");
            (void)app.host.emit(std::string("call"), "screen-control-stopped", Json(nullptr));
            (void)app.host.emit(std::string("main"), "screen-control-stopped", Json(nullptr));
        });
        return Json{{"ok", true}};
    }

    // A failed stop may have left control running: what the service reports now decides.
    // Control it reports, or cannot deny, keeps its bar (brought back if it had gone), which
    // says the stop failed; the user's next close tries again.
    const ControlStates states = read_control_states(app);
    const bool ended = no_control_left(states);
    if (!ended) (void)open_screen_stop_window(app);
    (void)run_on_main(app, [&] {
        if (ended) {
            (void)end_stop_bar(app, states);
            return;
        }
        (void)app.host.emit(std::string("screen-stop"), "screen-stop-failed", Json(nullptr));
        tell_ended_sessions(app, states);
    });

    if (!call_stop) return fail(call_stop.error());
    return fail(stop.error());
}

}  // namespace yuvo

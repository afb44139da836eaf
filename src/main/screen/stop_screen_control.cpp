#include "main/screen/stop_screen_control.h"

#include "main/daemon/daemon_request.h"
#include "main/run_on_main.h"

namespace yuvo {

Result<Json> stop_screen_control(App& app) {
    auto call_stop = daemon_request(app, "POST", "/v1/computer/call/stop", Json::object());
    auto stop = daemon_request(app, "POST", "/v1/computer/stop", Json::object());

    // Windows live on the main loop; the answer waits for the window work so that it comes
    // after the pages were told. A loop that ended first has no window left to tell.
    (void)run_on_main(app, [&app] {
        if (app.host.has_window("screen-stop")) (void)app.host.destroy_window("screen-stop");
        (void)app.host.emit(std::string("call"), "screen-control-stopped", Json(nullptr));
        (void)app.host.emit(std::string("main"), "screen-control-stopped", Json(nullptr));
    });

    if (!call_stop) return fail(call_stop.error());
    if (!stop) return fail(stop.error());
    return Json{{"ok", true}};
}

}  // namespace yuvo

#include "main/screen/stop_screen_control.h"

#include <future>
#include <memory>

#include "main/daemon/daemon_request.h"

namespace yuvo {

Result<Json> stop_screen_control(App& app) {
    auto call_stop = daemon_request(app, "POST", "/v1/computer/call/stop", Json::object());
    auto stop = daemon_request(app, "POST", "/v1/computer/stop", Json::object());

    // Windows live on the main loop; the answer waits for the window work so that it comes
    // after the pages were told. The closure owns the promise alone: should the loop end
    // first, dropping the closure breaks the promise and the wait ends too.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    app.host.post([&app, done = std::move(done)] {
        struct Signal {
            std::promise<void>& p;
            ~Signal() { p.set_value(); }
        } signal{*done};
        if (app.host.has_window("screen-stop")) (void)app.host.destroy_window("screen-stop");
        (void)app.host.emit(std::string("call"), "screen-control-stopped", Json(nullptr));
        (void)app.host.emit(std::string("main"), "screen-control-stopped", Json(nullptr));
    });
    finished.wait();

    if (!call_stop) return fail(call_stop.error());
    if (!stop) return fail(stop.error());
    return Json{{"ok", true}};
}

}  // namespace yuvo

#include "main/screen/stop_window.h"

#include <unistd.h>

#include <cstdint>

#include "context/own_origin.h"
#include "main/run_on_main.h"
#include "main/screen/stop_bar_follower.h"
#include "main/screen/stop_bar_geometry.h"
#include "main/settings/localized_text.h"
#include "main/settings/ui_locale.h"

namespace yuvo {

namespace {
// The middle of the bar's gradient (screen-stop.css).
constexpr std::uint32_t kOpaqueBarColour = 0x1f7ae0;
}  // namespace

Result<void> open_screen_stop_window(App& app) {
    // Read here, on the worker: the main loop does no file work.
    const std::string language = ui_locale(app);
    const std::string title = localized_text(app, "Управление · YuvoAI", "Control · YuvoAI");

    auto opened = run_on_main(app, [&]() -> Result<void> {
        if (app.host.has_window("screen-stop")) {
            (void)app.host.show_window("screen-stop");
            return {};
        }
        auto monitor = app.host.primary_monitor();
        if (!monitor) return fail(monitor.error());
        if (!*monitor) return fail("screen_monitor_unavailable");
        const BarGeometry bar = stop_bar_geometry(**monitor);

        host::WindowSpec spec;
        spec.label = "screen-stop";
        spec.url = std::string(context::kOwnOrigin) + "/screen-stop.html?ui_locale=" + language;
        // Without a compositor a see-through window shows black where it is clear (a black box
        // until the page paints, black corners after): the bar is then an opaque banner of its
        // own colour from the first frame, and the page is told to fill it.
        const bool see_through = (*monitor)->composited;
        if (!see_through) {
            spec.url += "&surface=opaque";
            spec.background = kOpaqueBarColour;
        }
        spec.title = title;
        spec.width = bar.width;
        spec.height = bar.height;
        spec.x = bar.x;
        spec.y = bar.y;
        spec.visible = false;
        spec.focus = false;
        spec.decorated = false;
        spec.resizable = false;
        spec.keep_above = true;
        spec.skip_taskbar = true;
        spec.accept_focus = false;
        spec.transparent = see_through;
        spec.click_through = true;
        if (auto made = app.host.create_window(spec); !made) return fail(made.error());
        if (auto shown = app.host.show_window("screen-stop"); !shown) {
            (void)app.host.destroy_window("screen-stop");
            return fail(shown.error());
        }
        return {};
    });
    // However control began, the bar goes when the service reports it over.
    if (opened) follow_stop_bar(app);
    return opened;
}

Result<Json> screen_stop_control_window(App& app) {
    auto handle = run_on_main(app, [&app]() -> Result<std::uint64_t> {
        if (!app.host.has_window("screen-stop")) return fail("screen_stop_window_unavailable");
        return app.host.window_handle("screen-stop");
    });
    if (!handle) return fail(handle.error());
    // The local service leaves the bar out of what it reads and acts on: a handle it cannot
    // match would let it capture and click the bar itself.
    if (*handle == 0) return fail(kNoX11Handle);
    return Json{
        {"hwnd", *handle}, {"kind", "indicator"}, {"pid", static_cast<std::uint32_t>(::getpid())}};
}

}  // namespace yuvo

/*
 * Connects the host's callbacks to the application: page calls go to the dispatcher, tray events
 * to the tray handlers, and close and permission requests are decided here. The handlers capture
 * the App by reference, so it must outlive the host's use of them.
 */
#include "main/shell/window_events.h"

#include "context/own_origin.h"
#include "main/dispatch/dispatch.h"
#include "main/screen/stop_screen_control.h"
#include "main/shell/tray.h"

namespace yuvo {

void install_handlers(App& app) {
    host::Handlers h;
    h.on_invoke = [&app](host::InvokeCall call) { dispatch_command(app, std::move(call)); };
    h.on_close_requested = [&app](const std::string& label) {
        return handle_window_event(app, label);
    };
    h.on_permission = decide_media_permission;
    h.on_tray_icon = [&app](const host::TrayIconEvent& event) {
        handle_tray_icon_event(app, event);
    };
    h.on_tray_menu = [&app](const std::string& id) { handle_tray_menu_event(app, id); };
    app.host.set_handlers(std::move(h));
}

bool handle_window_event(App& app, const std::string& label) {
    // Closing "main" only hides it, so the client goes on running behind its tray icon.
    if (label == "main") {
        (void)app.host.hide_window(label);
        return true;
    }
    // The window stays open and the pages are told, which leaves the end of the call to them.
    if (label == "call") {
        (void)app.host.emit(std::nullopt, "call-close-requested", Json(nullptr));
        return true;
    }
    if (label == "screen-stop") {
        // The window stays until the service has stopped control; the task then destroys it.
        app.runtime.tasks.spawn([&app] { (void)stop_screen_control(app); });
        return true;
    }
    // A window with another label closes normally.
    return false;
}

host::PermissionAnswer decide_media_permission(const std::string& label,
                                               const std::optional<std::string>& page_url,
                                               host::PermissionKind kind) {
    using host::PermissionAnswer;
    // The local service captures the screen; a page never does, in any window.
    if (kind == host::PermissionKind::DisplayCapture) return PermissionAnswer::Deny;
    // Kinds other than the three handled here are left to the host's own default.
    if (kind != host::PermissionKind::Microphone && kind != host::PermissionKind::Camera)
        return PermissionAnswer::Default;
    if (label != "main" && label != "call") return PermissionAnswer::Deny;
    // Without a known page address the origin cannot be checked, so the request is denied.
    if (!page_url) return PermissionAnswer::Deny;
    return context::is_own_page_url(*page_url) ? PermissionAnswer::Allow : PermissionAnswer::Deny;
}

}  // namespace yuvo

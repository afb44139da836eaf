/*
 * Brings "main" back through one function shared by the command, the tray and second launches;
 * without that window it does nothing.
 */
#include "main/shell/main_window.h"

namespace yuvo {

void show_main_window(App& app) {
    const std::string label = "main";
    if (!app.host.has_window(label)) return;
    (void)app.host.unminimize_window(label);
    (void)app.host.show_window(label);
    (void)app.host.focus_window(label);
}

Result<Json> desktop_show_main(App& app, const Call&) {
    show_main_window(app);
    return Json{{"ok", true}};
}

}  // namespace yuvo

/*
 * Builds the tray and routes its events, and those of a second launch, to show_main_window or
 * request_quit. The ids "open" and "quit" link the menu items, the record used for relabelling and
 * the event handler, so they must stay the same in all three.
 */
#include "main/shell/tray.h"

#include "main/settings/localized_text.h"
#include "main/shell/main_window.h"
#include "main/shell/quit.h"

namespace yuvo {

Result<void> build_tray(App& app) {
    host::TraySpec spec;
    spec.tooltip = "YuvoAI Desktop";
    spec.icon_png = app.context.default_window_icon_png;
    spec.items = {
        {"open", localized_text(app, "Открыть YuvoAI", "Open YuvoAI")},
        {"quit", localized_text(app, "Выйти", "Quit")},
    };
    // The menu belongs to the right button; the left one brings the window back.
    spec.menu_on_left_click = false;
    if (!app.state.language_menu) app.state.language_menu = NativeLanguageMenu{"open", "quit"};
    if (auto made = app.host.create_tray(spec); !made) return made;

    // Hidden only after the tray was made, so a background start leaves the user a way back to the
    // window.
    if (started_in_background(app.argv) && app.host.has_window("main"))
        (void)app.host.hide_window("main");
    return {};
}

void handle_tray_menu_event(App& app, const std::string& item_id) {
    if (item_id == "open") {
        show_main_window(app);
    } else if (item_id == "quit") {
        request_quit(app);
    }
}

void handle_tray_icon_event(App& app, const host::TrayIconEvent& event) {
    using E = host::TrayIconEvent;
    // Only the release of the left button counts, so the press of the same click does not show the
    // window too.
    if (event.kind == E::Kind::Click && event.button == E::Button::Left &&
        event.state == E::State::Up)
        show_main_window(app);
}

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
    show_main_window(app);
}

bool started_in_background(const std::vector<std::string>& argv) {
    for (const auto& arg : argv)
        if (arg == "--background") return true;
    return false;
}

}  // namespace yuvo

/*
 * Serves two page commands from the stored preferences and the start-at-login entry, both of which
 * are asked for again on each call. A preferences error fails the command, while an autostart
 * error is folded into the answer as a flag or a warning code.
 */
#include "main/shell/app_state.h"

#include <optional>
#include <string>

#include "main/settings/preferences.h"
#include "main/shell/autostart.h"
#include "main/shell/tray.h"

namespace yuvo {

Result<Json> desktop_app_state(App& app, const Call&) {
    auto prefs = load_preferences(app);
    if (!prefs) return fail(prefs.error());
    auto status = autostart_status();
    return Json{
        {"ok", true},
        {"version", app.context.version},
        {"platform", "windows"},
        {"local_projects_supported", true},
        {"native_screen_supported", false},
        {"workspace_capability_opt_in", true},
        {"workspace_git_supported", false},
        {"mcp_stdio_supported", false},
        {"onboarding_complete", prefs->onboarding_complete},
        {"autostart", status ? *status : false},
        {"autostart_status_error", !status.ok()},
        {"background_start", started_in_background(app.argv)},
        {"tray", true},
        {"update_channel", prefs->update_channel},
    };
}

Result<Json> desktop_complete_onboarding(App& app, const Call& call) {
    const bool wanted = call.args.boolean("autostart");
    std::optional<std::string> warning;
    // With an unknown state, enabling is still tried but disabling is not. A failed enable
    // replaces the status warning; a successful one leaves it in place.
    if (auto status = autostart_status(); !status) {
        warning = "desktop_autostart_status_failed";
        if (wanted && !autostart_enable()) warning = "desktop_autostart_enable_failed";
    } else if (*status != wanted) {
        if (wanted && !autostart_enable()) warning = "desktop_autostart_enable_failed";
        if (!wanted && !autostart_disable()) warning = "desktop_autostart_disable_failed";
    }

    // The autostart choice is already applied here, so a preferences error fails the command
    // without undoing it.
    auto prefs = load_preferences(app);
    if (!prefs) return fail(prefs.error());
    prefs->onboarding_complete = true;
    prefs->schema = std::string(kPreferencesSchema);
    if (auto saved = save_preferences(app, *prefs); !saved) return fail(saved.error());

    // Asked again because the switch above may have failed: the answer carries the state found,
    // not the one wanted. An earlier warning is kept over this query's own.
    auto after = autostart_status();
    if (!after && !warning) warning = "desktop_autostart_status_failed";
    return Json{
        {"ok", true},
        {"onboarding_complete", true},
        {"autostart", after ? *after : false},
        {"autostart_warning", warning ? Json(*warning) : Json(nullptr)},
    };
}

}  // namespace yuvo

/*
 * Picks one of two texts supplied by the caller, rereading the stored preferences each time so a
 * changed language shows at the next call.
 */
#include "main/settings/localized_text.h"

#include "main/settings/preferences.h"

namespace yuvo {

std::string localized_text(const App& app, std::string_view russian, std::string_view english) {
    auto prefs = load_preferences(app);
    const DesktopPreferences stored = prefs ? *prefs : default_preferences();
    return std::string(stored.language == "en" ? english : russian);
}

}  // namespace yuvo

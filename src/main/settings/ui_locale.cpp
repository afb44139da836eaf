/*
 * Fetches the language from disk at each call, so no restart is needed.
 */
#include "main/settings/ui_locale.h"

#include "main/settings/preferences.h"

namespace yuvo {

std::string ui_locale(const App& app) {
    auto prefs = load_preferences(app);
    return prefs ? prefs->language : default_preferences().language;
}

}  // namespace yuvo

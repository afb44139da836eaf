/*
 * Stores the chosen language and then carries it to the tray labels, the titles of open windows
 * and the pages. The order matters: the preference is saved first because localized_text reads the
 * stored language. Tray failures end the command, while title and event failures are ignored. The
 * query check decides which title the call window gets.
 */
#include "main/shell/language.h"

#include <string>

#include "main/settings/localized_text.h"
#include "main/settings/preferences.h"
#include "main/voice/call_window.h"
#include "url/url.h"

namespace yuvo {

namespace {

// Answers -1 for a character that is no hex digit; form_decode tests for this before it combines
// two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // Two digits make one byte: "%76" gives 7 * 16 + 6 = 118, the letter v, so
            // "mode=%76ideo" also counts as video.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            // A percent sign without two hex digits after it is kept as it stands, as in "%zz" or
            // a final "%4".
            out += c;
        }
    }
    return out;
}

}  // namespace

bool is_video_call_url(std::string_view address) {
    auto parsed = url::parse(address);
    if (!parsed || !parsed->query) return false;
    std::string_view query = *parsed->query;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        // The pair is split before decoding, so an encoded "%3D" cannot act as the separator.
        // Without '=' the whole pair is the name and the value is empty.
        std::string name = form_decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
        if (name == "mode" && value == "video") return true;
    }
    return false;
}

Result<Json> desktop_set_language(App& app, const Call& call) {
    const std::string& language = call.args.str("language");
    if (language != "ru" && language != "en") return fail("desktop_language_invalid");
    auto prefs = load_preferences(app);
    if (!prefs) return fail(prefs.error());
    if (prefs->language != language) {
        prefs->language = language;
        if (auto saved = save_preferences(app, *prefs); !saved) return fail(saved.error());
    }

    // Texts come from the file as it now stands, like every other native text.
    if (!app.state.language_menu) return fail("desktop_menu_unavailable");
    const NativeLanguageMenu menu = *app.state.language_menu;
    // The preference is already saved here, so a failed label leaves the new language stored but
    // the windows neither retitled nor told.
    if (!app.host.set_tray_item_label(menu.open_item,
                                      localized_text(app, "Открыть YuvoAI", "Open YuvoAI")))
        return fail("desktop_menu_unavailable");
    if (!app.host.set_tray_item_label(menu.quit_item, localized_text(app, "Выйти", "Quit")))
        return fail("desktop_menu_unavailable");

    if (app.host.has_window("call")) {
        // When the address cannot be had, the title is chosen as for a call without video.
        auto address = app.host.window_url("call");
        (void)app.host.set_window_title(
            "call", call_window_title(language, address && is_video_call_url(*address)));
    }
    if (app.host.has_window("screen-stop")) {
        (void)app.host.set_window_title(
            "screen-stop",
            localized_text(app, "Остановить управление · YuvoAI", "Stop control · YuvoAI"));
    }
    (void)app.host.emit(std::nullopt, "desktop-language-changed", Json{{"language", language}});
    return Json{{"language", language}};
}

}  // namespace yuvo

// The call window's own texts and address, for its opening and for the language switch.
#pragma once

#include <string>
#include <string_view>

namespace yuvo {

// English when `language` is exactly "en", else Russian, as every native text.
std::string call_window_title(std::string_view language, bool video);

// "call.html?chat=…&mode=…&call_id=…&ui_locale=…" on `origin` (which ends with "/"): the chat
// id percent-encoded, the rest as given.
std::string call_page_url(std::string_view origin, std::string_view chat_id, std::string_view mode,
                          std::string_view call_id, std::string_view language);

}  // namespace yuvo

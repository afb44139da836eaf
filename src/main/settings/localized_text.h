// Native texts (tray items, window titles) in the language the user chose in the pages.
#pragma once

#include <string>
#include <string_view>

#include "main/app.h"

namespace yuvo {

// The English text when the stored language is exactly "en", the Russian one otherwise,
// also when the file cannot be read. Any thread.
std::string localized_text(const App& app, std::string_view russian, std::string_view english);

}  // namespace yuvo

// The two tray menu items, kept so that a language change can retitle them. The host owns
// the items themselves; the record names them by id.
#pragma once

#include <string>

namespace yuvo {

struct NativeLanguageMenu {
    std::string open_item;
    std::string quit_item;
};

}  // namespace yuvo

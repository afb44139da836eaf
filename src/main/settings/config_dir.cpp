#include "main/settings/config_dir.h"

#include <cstdlib>

namespace yuvo {

Result<std::string> user_config_dir(const std::string& unavailable_code) {
    // The base directory rules ignore a relative value.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::string(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.config";
    return fail(unavailable_code);
}

}  // namespace yuvo

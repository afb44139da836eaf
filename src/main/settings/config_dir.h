// The per-user configuration folder: the Linux form of the roaming application-data folder.
#pragma once

#include <string>

#include "common/result.h"

namespace yuvo {

// $XDG_CONFIG_HOME when it names an absolute path, else $HOME/.config. Resolved afresh at
// each call, so a test or a changed environment is followed. Fails with `unavailable_code`
// when neither variable gives an absolute path.
Result<std::string> user_config_dir(const std::string& unavailable_code);

}  // namespace yuvo

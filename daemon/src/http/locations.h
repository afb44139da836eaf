// Where the stand-in keeps its files. The client starts us with a cleared environment that
// still carries HOME, the XDG folders and LOCALAPPDATA, so everything is found through those.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace standin {

// $LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share; then YuvoAI/Desktop/runtime. The
// client applies the same rule when it looks for the descriptor.
yuvo::Result<std::filesystem::path> runtime_dir();

// $YUVO_DEV_ACCOUNT_FILE, else $XDG_CONFIG_HOME (default ~/.config) joined with
// yuvoai-desktop-daemon/dev-account.json.
yuvo::Result<std::filesystem::path> dev_account_file();

}  // namespace standin

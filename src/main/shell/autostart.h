// Start at login for this user: the entry "YuvoAI Desktop" that runs the client with
// "--background", and the command that switches it.
#pragma once

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// $XDG_CONFIG_HOME/autostart/yuvoai-desktop.desktop, resolved afresh at each call.
Result<std::string> autostart_file_path();

// The three operations of the service; callers drop the error texts and answer their own
// codes.
Result<bool> autostart_status();
Result<void> autostart_enable();
Result<void> autostart_disable();

Result<Json> desktop_set_autostart(App& app, const Call& call);

}  // namespace yuvo

// The one place where quitting hands a staged update over to be installed.
#pragma once

#include "common/result.h"
#include "main/app.h"
#include "staged_update/staged_update.h"

namespace yuvo {

// Installs the staged package and ends the process; answers only when installing failed.
// `relaunch`: start the client again after the installer (the quit path passes false).
// Blocking; runs on the runtime's pool for blocking work.
Result<void> install_cached_update(App& app, StagedUpdate update, bool relaunch);

}  // namespace yuvo

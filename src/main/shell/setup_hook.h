// What start-up installs into the host: the set-up hook that runs once "main" exists.
#pragma once

#include "common/result.h"
#include "main/app.h"

namespace yuvo {

// Runs on the main thread once the configured window "main" exists: builds the tray and
// starts taking second launches. An error is fatal.
Result<void> run_setup_hook(App& app);

}  // namespace yuvo

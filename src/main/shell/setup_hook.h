// What start-up installs into the host: the set-up hook that runs once "main" exists, and
// the hand-over of a second launch to the running instance.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "context/application_context.h"
#include "main/app.h"

namespace yuvo {

// Runs on the main thread once the configured window "main" exists: builds the tray and
// starts taking second launches. An error is fatal.
Result<void> run_setup_hook(App& app);

// True when another instance of the client runs for this user: the arguments were handed to
// it and this process must end with exit code 0 before any window exists. False: this
// process is the running instance from now on. An error means neither could be done.
Result<bool> hand_over_to_running_instance(const context::ApplicationContext& ctx,
                                           const std::vector<std::string>& args);

// Lets a client started by an update take the guard; the process ends right after. Any
// thread; never while a second launch could still be expected to reach this process.
void release_instance_guard();

}  // namespace yuvo

// The one running client per user: a second launch hands its arguments over to the running
// instance and ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "context/application_context.h"
#include "host/single_instance.h"

namespace yuvo {

// True when another instance of the client runs for this user: the arguments were handed to
// it and this process must end with exit code 0 before any window exists. False: this
// process is the running instance from now on. An error means neither could be done.
Result<bool> hand_over_to_running_instance(const context::ApplicationContext& ctx,
                                           const std::vector<std::string>& args);

// Starts taking the launches handed over by later instances; nothing when this process
// holds no guard.
void listen_for_second_launches(std::function<void(host::LaunchRequest)> on_launch);

// Lets a client started by an update take the guard; the process ends right after. Any
// thread; never while a second launch could still be expected to reach this process.
void release_instance_guard();

}  // namespace yuvo

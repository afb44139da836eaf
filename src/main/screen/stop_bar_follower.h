// The stop bar follows the service's control: while the bar is up, the state is read every
// second, and once the service reports no control left (its stop shortcut, a session it
// ended itself) the bar goes and the windows whose sessions ended are told. Nothing is read
// while no bar is up.
#pragma once

#include <chrono>

#include "main/app.h"

namespace yuvo {

inline constexpr std::chrono::milliseconds kStopBarFollowEvery{1000};

// Any thread. Starts the follower unless one runs or no pause is installed
// (ScreenControlState::pause).
void follow_stop_bar(App& app);

// Blocking; worker. One look: answers false once there is no bar to follow any more (none
// was up, or the service reported no control and the bar went).
bool follow_stop_bar_once(App& app);

}  // namespace yuvo

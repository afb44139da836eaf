#include "main/screen/stop_bar_follower.h"

#include "main/run_on_main.h"
#include "main/screen/stop_window_idle.h"
#include "main/state/screen_control.h"

namespace yuvo {

namespace {

bool bar_up(App& app) {
    auto up = run_on_main(app, [&app] { return app.host.has_window("screen-stop"); });
    return up && *up;
}

}  // namespace

bool follow_stop_bar_once(App& app) {
    if (!bar_up(app)) return false;
    if (screen_control_state().starting.load() > 0) return true;
    const ControlStates states = read_control_states(app);
    // A state the service failed to answer says nothing: the bar stays and the next look asks
    // again.
    if (!no_control_left(states)) return true;
    auto gone = run_on_main(app, [&] { return end_stop_bar(app, states); });
    return !(gone && *gone);
}

void follow_stop_bar(App& app) {
    ScreenControlState& screen = screen_control_state();
    if (!screen.pause || screen.following.exchange(true)) return;
    app.runtime.tasks.spawn([&app] {
        ScreenControlState& screen = screen_control_state();
        for (;;) {
            bool going_on = true;
            while ((going_on = screen.pause(kStopBarFollowEvery)) && follow_stop_bar_once(app)) {
            }
            screen.following.store(false);
            if (!going_on) return;
            // A bar opened while this follower was ending found it still running and started
            // none: it is followed here.
            if (!bar_up(app) || screen.following.exchange(true)) return;
        }
    });
}

}  // namespace yuvo

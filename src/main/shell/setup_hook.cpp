#include "main/shell/setup_hook.h"

#include <utility>

#include "main/lifecycle/instance_guard.h"
#include "main/shell/tray.h"

namespace yuvo {

Result<void> run_setup_hook(App& app) {
    if (auto tray = build_tray(app); !tray) return tray;
    // Only now: a launch that came in earlier waited in the backlog, so it cannot be lost
    // to a window that does not exist yet or to the hiding of a background start.
    listen_for_second_launches([&app](host::LaunchRequest launch) {
        app.host.post([&app, launch = std::move(launch)] {
            on_second_instance(app, launch.args, launch.cwd);
        });
    });
    return {};
}

}  // namespace yuvo

#include "main/shell/setup_hook.h"

#include <unistd.h>

#include <climits>
#include <memory>
#include <utility>

#include "host/single_instance.h"
#include "main/shell/tray.h"

namespace yuvo {

namespace {

// Held for the rest of the process: releasing it would let the next launch start a second
// client. Only an update that is about to end the process lets go of it, for its successor.
std::unique_ptr<host::InstanceGuard>& instance_guard() {
    static std::unique_ptr<host::InstanceGuard> guard;
    return guard;
}

std::string working_directory() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

Result<void> run_setup_hook(App& app) {
    if (auto tray = build_tray(app); !tray) return tray;
    // Only now: a launch that came in earlier waited in the backlog, so it cannot be lost
    // to a window that does not exist yet or to the hiding of a background start.
    if (auto& guard = instance_guard()) {
        guard->listen([&app](host::LaunchRequest launch) {
            app.host.post([&app, launch = std::move(launch)] {
                on_second_instance(app, launch.args, launch.cwd);
            });
        });
    }
    return {};
}

Result<bool> hand_over_to_running_instance(const context::ApplicationContext& ctx,
                                           const std::vector<std::string>& args) {
    auto claim = host::claim_single_instance(ctx.identifier, {args, working_directory()});
    if (!claim) return fail(claim.error());
    if (std::holds_alternative<host::HandedOver>(*claim)) return true;
    instance_guard() = std::move(std::get<std::unique_ptr<host::InstanceGuard>>(*claim));
    return false;
}

void release_instance_guard() {
    instance_guard().reset();
}

}  // namespace yuvo

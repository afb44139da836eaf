#include "main/lifecycle/instance_guard.h"

#include <unistd.h>

#include <climits>
#include <memory>
#include <utility>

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

Result<bool> hand_over_to_running_instance(const context::ApplicationContext& ctx,
                                           const std::vector<std::string>& args) {
    auto claim = host::claim_single_instance(ctx.identifier, {args, working_directory()});
    if (!claim) return fail(claim.error());
    if (std::holds_alternative<host::HandedOver>(*claim)) return true;
    instance_guard() = std::move(std::get<std::unique_ptr<host::InstanceGuard>>(*claim));
    return false;
}

void listen_for_second_launches(std::function<void(host::LaunchRequest)> on_launch) {
    if (auto& guard = instance_guard()) guard->listen(std::move(on_launch));
}

void release_instance_guard() {
    instance_guard().reset();
}

}  // namespace yuvo

#include "main/shell/shutdown.h"

#include <utility>

#include "main/daemon/daemon_request.h"
#include "main/daemon/daemon_start.h"
#include "main/daemon/runtime_descriptor.h"
#include "main/run_on_main.h"
#include "main/settings/preferences.h"
#include "main/update/update_install.h"

namespace yuvo {

namespace {

// A package staged for another channel, or one whose channel cannot be compared because the
// preferences cannot be read, is never installed: dropping it removes the file.
void install_if_current(App& app, StagedUpdate update) {
    auto prefs = load_preferences(app);
    if (!prefs || update.channel != prefs->update_channel) return;
    // A failed installation, or one that never ran, is dropped and the quit goes on.
    (void)run_blocking(app, [&app, update = std::move(update)]() mutable {
        return install_cached_update(app, std::move(update), false);
    });
}

}  // namespace

std::optional<StagedUpdate> take_staged_update(PendingDesktopUpdate& pending) {
    auto taken = pending.with([](std::optional<StagedUpdate>& slot) {
        std::optional<StagedUpdate> out = std::move(slot);
        slot.reset();
        return out;
    });
    if (!taken) return std::nullopt;
    return std::move(*taken);
}

void graceful_shutdown(App& app) {
    if (auto staged = take_staged_update(app.state.pending_update))
        install_if_current(app, std::move(*staged));

    // Only a service that answers is asked to stop; none is started just to be stopped.
    if (auto descriptor = read_runtime_descriptor(); descriptor && ping_daemon(*descriptor))
        (void)send_daemon_request(*descriptor, "POST", service_path({"runtime", "shutdown"}),
                                  Json::object());
    app.host.quit(0);
}

}  // namespace yuvo

#include "main/shell/shutdown.h"

#include <future>
#include <utility>

#include "main/shell/preferences.h"
#include "main/shell/update_install.h"

namespace yuvo {

namespace {

// A package staged for another channel, or one whose channel cannot be compared because the
// preferences cannot be read, is never installed: dropping it removes the file.
void install_if_current(App& app, StagedUpdate update) {
    auto prefs = load_preferences(app);
    if (!prefs || update.channel != prefs->update_channel) return;
    std::promise<void> done;
    auto finished = done.get_future();
    auto shared = std::make_shared<StagedUpdate>(std::move(update));
    app.runtime.blocking.spawn([&app, shared, &done] {
        struct Signal {
            std::promise<void>& p;
            ~Signal() { p.set_value(); }
        } signal{done};
        (void)install_cached_update(app, std::move(*shared), false);
    });
    finished.wait();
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
    app.host.quit(0);
}

void shutdown_daemon_blocking() {}

}  // namespace yuvo

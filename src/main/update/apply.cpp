#include "main/update/apply.h"

#include <future>
#include <memory>
#include <optional>

#include "main/settings/preferences.h"
#include "main/update/manifest.h"
#include "main/update/update_install.h"

namespace yuvo {

namespace {

// The staged update, taken out under the lock only when every check passed.
Result<StagedUpdate> take_for_install(App& app, const std::string& candidate_version) {
    std::optional<std::string> refusal;
    std::optional<StagedUpdate> taken;
    auto done = app.state.pending_update.with([&](std::optional<StagedUpdate>& slot) {
        if (!slot) {
            refusal = "desktop_update_not_checked";
            return true;
        }
        if (slot->update.version != candidate_version) {
            refusal = "desktop_update_candidate_changed";
            return true;
        }
        auto prefs = load_preferences(app);
        if (!prefs) {
            refusal = prefs.error();
            return true;
        }
        if (slot->channel != prefs->update_channel) {
            refusal = "desktop_update_candidate_changed";
            return true;
        }
        // Apply and quit are exclusive: whichever sets the flag first goes on.
        if (app.state.exit_requested.exchange(true)) {
            refusal = "desktop_update_busy";
            return true;
        }
        taken = std::move(slot);
        slot.reset();
        return true;
    });
    if (!done) return fail("desktop_update_state_poisoned");
    if (refusal) return fail(*refusal);
    return std::move(*taken);
}

}  // namespace

Result<Json> apply_staged_update(App& app, const std::string& candidate_version,
                                 const InstallStep& install) {
    if (candidate_version.empty() || candidate_version.size() > kUpdateVersionMaxBytes)
        return fail("desktop_update_version_invalid");
    auto staged = take_for_install(app, candidate_version);
    if (!staged) return fail(staged.error());

    // The task alone owns the promise: a task that ends without answering breaks it, and the
    // wait ends all the same.
    auto answer = std::make_shared<std::promise<Result<void>>>();
    auto finished = answer->get_future();
    auto update = std::make_shared<StagedUpdate>(std::move(*staged));
    app.runtime.blocking.spawn([&app, install, update, answer = std::move(answer)]() mutable {
        answer->set_value(install(app, std::move(*update), true));
    });
    std::string error = "desktop_update_install_failed";
    try {
        Result<void> result = finished.get();
        // An install that returns has failed, even one that claims success.
        if (!result) error = result.error();
    } catch (...) {
    }
    app.state.exit_requested.store(false);
    return fail(error);
}

Result<Json> desktop_apply_update(App& app, const Call& call) {
    return apply_staged_update(app, call.args.str("candidateVersion"), &install_cached_update);
}

}  // namespace yuvo

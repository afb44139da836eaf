#include "main/update/update_install.h"

#include <unistd.h>

#include <cstdio>

#include "main/lifecycle/instance_guard.h"
#include "main/update/installer.h"
#include "main/update/signature.h"
#include "main/update/update_settings.h"
#include "staged_update/staging.h"

namespace yuvo {

Result<void> install_cached_update(App& app, StagedUpdate update, bool relaunch) {
    // The file stays open until this returns, so the package lives exactly as long as the
    // attempt; the process end closes it otherwise.
    auto bytes = read_staged_package(update.package);
    if (!bytes) return fail(bytes.error());
    update.update.relaunch = relaunch;
    // The staged file could have been written to since it was verified: check again.
    const UpdateSettings settings = update_settings(app);
    if (!verify_update_signature(*bytes, settings.public_key, update.update.signature,
                                 update.update.version))
        return fail("desktop_update_install_failed");
    auto plan = plan_for_this_process(update.update.relaunch);
    if (!plan) return fail(plan.error());
    InstallSteps steps;
    steps.before_exit = update.update.before_exit;
    steps.release_guard = &release_instance_guard;
    steps.relaunch = &start_detached;
    // Settings are on disk already; static destructors must not run under a live GTK loop
    // and busy workers.
    steps.end_process = [](int code) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    };
    return install_package(*bytes, *plan, steps);
}

}  // namespace yuvo

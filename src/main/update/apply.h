// Installing the staged update when the user asks for it. A successful install ends the
// process, so the page only ever hears of a failure.
#pragma once

#include <functional>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"
#include "staged_update/staged_update.h"

namespace yuvo {

// The installation step, replaceable in tests; install_cached_update otherwise.
using InstallStep = std::function<Result<void>(App&, StagedUpdate, bool relaunch)>;

// Worker thread. Runs `install` on the runtime's blocking pool and waits for it.
Result<Json> apply_staged_update(App& app, const std::string& candidate_version,
                                 const InstallStep& install);

Result<Json> desktop_apply_update(App& app, const Call& call);

}  // namespace yuvo

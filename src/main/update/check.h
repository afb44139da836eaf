// Asking the update channel for a newer version and staging its verified package, so that
// showing a candidate to the user means it can be installed at once.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// Worker thread. The status object, or the code of the first step that failed. A package
// staged earlier survives every failure before the manifest has been read.
Result<Json> check_for_update(App& app);

Result<Json> desktop_update_status(App& app, const Call& call);

}  // namespace yuvo

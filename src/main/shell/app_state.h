// What the main page learns of the native side while it boots, and the end of onboarding.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// The fourteen keys the page expects; a failed start-at-login query is reported, not an
// error.
Result<Json> desktop_app_state(App& app, const Call& call);

// Applies the start-at-login choice (its failure only becomes a warning), then marks the
// onboarding complete.
Result<Json> desktop_complete_onboarding(App& app, const Call& call);

}  // namespace yuvo

// Choosing the update channel the client follows.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// Saves the channel and discards any staged update: a package staged for one channel must
// never be installed once another was chosen.
Result<Json> desktop_set_update_channel(App& app, const Call& call);

}  // namespace yuvo

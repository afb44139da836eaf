// The paired local device, as the main window's shell polls it.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

Result<Json> desktop_local_device_status(App& app, const Call& call);

}  // namespace yuvo

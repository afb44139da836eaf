// Bringing back the window "main", and the commands that do it or end the client.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// Unminimizes, shows and focuses "main", in this order; each failure is ignored.
void show_main_window(App& app);

Result<Json> desktop_show_main(App& app, const Call& call);

}  // namespace yuvo

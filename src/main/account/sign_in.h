// The sign-in commands. The signed-in state lives in the local service; the client keeps no
// credentials and passes the service's answers to the page unchanged. Worker thread.
#pragma once

#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// A login that is blank (after trimming White_Space) or over 200 bytes, or a password that is
// empty or over 4096 bytes: "desktop_credentials_invalid". The bounds count UTF-8 bytes of
// the text as given; the trimmed form only decides blankness.
Result<void> check_credentials(std::string_view login, std::string_view password);

Result<Json> desktop_auth_status(App& app, const Call& call);
Result<Json> desktop_login(App& app, const Call& call);
Result<Json> desktop_logout(App& app, const Call& call);

}  // namespace yuvo

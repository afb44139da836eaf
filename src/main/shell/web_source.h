// Links that lead to the web leave the client: only plain http(s) addresses, opened with the
// desktop's default handler.
#pragma once

#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// Answers null once the address was handed to the opener.
Result<Json> desktop_open_web_source(App& app, const Call& call);

}  // namespace yuvo

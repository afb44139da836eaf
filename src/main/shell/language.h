// The language the main page chose: stored as a preference, then every native text already
// on screen is retitled and every window is told.
#pragma once

#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// Writes the preference only when it differs; retitles and tells the windows in any case.
Result<Json> desktop_set_language(App& app, const Call& call);

// True when a pair of the address's query, form-decoded, is exactly mode=video.
bool is_video_call_url(std::string_view address);

}  // namespace yuvo

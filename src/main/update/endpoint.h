// Where the client asks whether a newer version is published: one address per update
// channel, with the target, the processor and the running version filled in at each check.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "url/url.h"

namespace yuvo {

// `base` + "/api/desktop/update/{channel}/{{target}}/{{arch}}/{{current_version}}", parsed.
// "desktop_update_channel_invalid": the channel is not exactly "stable" or "candidate";
// "desktop_update_endpoint_invalid": the text is not an address.
Result<url::Url> update_endpoint(std::string_view base, std::string_view channel);

// The address actually requested: the endpoint refused unless it is https
// ("desktop_update_endpoint_invalid"), the three placeholders replaced, whether the parser
// kept their braces or percent-encoded them.
Result<std::string> fill_endpoint(const url::Url& endpoint, std::string_view target,
                                  std::string_view arch, std::string_view current_version);

// A package address the client may fetch: https, a host, neither user name nor password.
bool is_acceptable_package_url(std::string_view text);

}  // namespace yuvo

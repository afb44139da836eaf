// The client's own page origin, and the one rule that says whether an address is on it.
// Navigation, the page bridge, the scheme server, the dispatcher and the media permission
// all ask this rule, so they cannot drift apart.
#pragma once

#include <string_view>

namespace yuvo::context {

inline constexpr std::string_view kOwnScheme = "yuvoai";
inline constexpr std::string_view kOwnHost = "localhost";
inline constexpr std::string_view kOwnOrigin = "yuvoai://localhost";

// True when `url` parses, the way the web view parses it, to scheme "yuvoai", host exactly
// "localhost", no port and no user name or password; any path, query or fragment. Any other
// host, a port, or credentials make it another origin, however it is spelt.
bool is_own_page_url(std::string_view url);

}  // namespace yuvo::context

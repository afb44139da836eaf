// The host of an address, in its serialised form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace yuvo::url {

// `text` as written between "//" (and any "user@") and the port or path. `is_opaque`: the
// scheme is not special, so anything but an IPv6 literal is kept as written, only
// percent-encoded. nullopt: not a valid host.
std::optional<std::string> parse_host(std::string_view text, bool is_opaque);

}  // namespace yuvo::url

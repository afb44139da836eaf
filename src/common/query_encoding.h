// Free text inside a query string of the local service: every UTF-8 byte except the
// unreserved characters of RFC 3986 (A-Z a-z 0-9 - . _ ~) becomes "%" and two upper-case
// hexadecimal digits. Narrower than the URL Standard's sets in src/url/percent.h: "/", "?",
// "&", "=" and blanks are all escaped, so a value can never add a key or a path segment.
#pragma once

#include <string>
#include <string_view>

namespace yuvo {

std::string encode_query_text(std::string_view text);

}  // namespace yuvo

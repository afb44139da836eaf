// UTF-8 helpers for the address parser, which works on bytes but must see the text that the
// bytes spell.
#pragma once

#include <string>
#include <string_view>

namespace yuvo::url {

// Each maximal ill-formed subsequence becomes U+FFFD, as a browser decodes bytes it is given.
std::string to_valid_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace yuvo::url

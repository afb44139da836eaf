// A strict read of one JSON document from a file we rely on: no byte-order mark, valid
// UTF-8, no repeated key in any object, nothing but white space after the value.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.h"

namespace yuvo {

// nullopt when the text breaks any of the rules above or is not JSON.
std::optional<Json> parse_strict_json(std::string_view text);

}  // namespace yuvo

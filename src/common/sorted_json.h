// The wire form of the objects the client builds: keys in ascending byte order at every
// level, whatever order the code filled them in, and compact text.
#pragma once

#include <cstddef>
#include <string>

#include "common/json.h"

namespace yuvo {

// A copy of `value` whose objects, nested ones included, list their keys in ascending byte
// order. Arrays keep their order.
Json sorted_keys(const Json& value);

// The compact JSON text of `sorted_keys(value)`: no blanks, strings in UTF-8 with JSON's
// escapes. Throws Json::type_error for text that is not UTF-8.
std::string compact_sorted_text(const Json& value);

}  // namespace yuvo

// Writes JSON text without recursion: a value handed on from outside may nest as deep as its
// sender liked, and the thread that writes it (the main loop, for page replies) has a stack
// of its own to keep. Compact output, the same text as the library's own compact writer,
// invalid UTF-8 replaced by U+FFFD.
#pragma once

#include <string>

#include "common/json.h"

namespace yuvo {

void append_json(std::string& out, const Json& value);
std::string write_json(const Json& value);

}  // namespace yuvo

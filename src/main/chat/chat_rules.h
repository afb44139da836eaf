// Text rules of the chat commands that the id rule does not cover.
#pragma once

#include <string_view>

namespace yuvo {

// A transcript cursor ("before"): 1 to 512 bytes of ASCII letters, digits, "_" and "-".
bool is_message_cursor(std::string_view cursor);

// A run stream cursor ("afterId"): at most 80 bytes, two runs of ASCII digits joined by
// one "-".
bool is_stream_cursor(std::string_view cursor);

}  // namespace yuvo

// Text rules of the work commands that the id rule does not cover.
#pragma once

#include <string_view>

namespace yuvo {

// Exactly 48 bytes of ASCII letters, digits, "_" and "-"; not trimmed.
bool is_valid_handoff_code(std::string_view code);

// Exactly 64 hexadecimal digits of either case (a SHA-256 as text).
bool is_hex_digest(std::string_view digest);

// 8 to 64 bytes of ASCII letters, digits, "-" and "_" ("." and ":" are refused).
bool is_valid_request_id(std::string_view id);

// A path inside a task's repository: 1 to 2048 bytes, not starting with "/", no backslash,
// no NUL, then either exactly "." (valid only when `root_allowed`) or "/"-separated
// segments that are neither empty, "." nor "..". Purely syntactic.
bool validate_relative_path(std::string_view path, bool root_allowed);

}  // namespace yuvo

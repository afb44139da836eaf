// Rules on what the pages and the native dialogs hand to the workspace and MCP commands.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace yuvo {

// A new server's id: the id rule, and at most 96 bytes.
bool is_new_mcp_server_id(std::string_view id);

// One start argument of an MCP program: at most 512 bytes, well-formed UTF-8, no code point
// of U+0000..U+001F or U+007F..U+009F.
bool is_valid_mcp_stdio_arg(std::string_view arg);

// The last component of a "/"-separated path (trailing separators ignored); empty when the
// path has none or it is "." or "..".
std::string_view last_path_name(std::string_view path);

// A picked folder: absolute ("/..."), UTF-8 text. Answers the display name of the workspace,
// its last component or "Project"; "desktop_workspace_path_invalid" otherwise.
Result<std::string> workspace_display_name(std::string_view path);

// A picked program, checked on the file itself without following a link: UTF-8 text, an
// absolute path, a regular file that the user may execute. Answers its display name, or
// "desktop_mcp_program_unavailable" when the file cannot be examined, else
// "desktop_mcp_program_invalid".
Result<std::string> check_mcp_program(const std::string& path);

}  // namespace yuvo

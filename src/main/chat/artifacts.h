// Saving a chat artifact where the user chooses and previewing it.
#pragma once

#include <string>
#include <string_view>

namespace yuvo {

// Every NUL, line feed, carriage return, "/" and "\" becomes "_"; nothing else changes, so
// a name cannot carry a folder or a second line into the save dialog.
std::string sanitize_file_name(std::string_view name);

// The save dialog's default name: the sanitised name without surrounding Unicode white
// space; empty means no default.
std::string default_save_name(std::string_view suggested);

}  // namespace yuvo

// Start at login through an XDG autostart file: enabled while the file exists and does not
// say Hidden=true. The caller drops the error texts; they only tell tests what failed.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace yuvo::host {

struct AutostartEntry {
    std::string file_path;  // .../autostart/<name>.desktop
    std::string name;       // the entry's Name=
    std::string program;    // absolute path of the executable
    std::vector<std::string> args;
};

// Fails when the autostart folder or the file exists but cannot be read.
Result<bool> autostart_enabled(const std::string& file_path);
// Writes the whole file anew (a hidden entry becomes visible again).
Result<void> enable_autostart(const AutostartEntry& entry);
// Removes the file; an absent file is already disabled.
Result<void> disable_autostart(const std::string& file_path);

// The value of Exec= for the program and its arguments, quoted and escaped by the Desktop
// Entry rules so that the path reaches the launcher as one argument, whatever it holds.
std::string desktop_entry_exec(const std::string& program, const std::vector<std::string>& args);

}  // namespace yuvo::host

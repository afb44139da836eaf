// Private files written so that a reader never sees half of one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace standin {

// Creates the folder and any missing parents; folders created here get mode 0700.
yuvo::Result<void> make_private_dirs(const std::filesystem::path& dir);

// Temp file in the same folder (mode 0600), fsync, rename over `file`, fsync the folder.
yuvo::Result<void> replace_file_atomically(const std::filesystem::path& file,
                                           std::string_view content);

// Like the above, but never replaces an existing file: fails with "exists" when `file` is
// already there, so two processes creating it at once cannot overwrite each other.
yuvo::Result<void> create_file_atomically(const std::filesystem::path& file,
                                          std::string_view content);

// Fails with "missing" when there is no such file.
yuvo::Result<std::string> read_file(const std::filesystem::path& file);

}  // namespace standin

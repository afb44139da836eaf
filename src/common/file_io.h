// Small POSIX file helpers shared by the writers of the client's own files.
#pragma once

#include <string>
#include <string_view>

namespace yuvo {

// Writes all of `text`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view text);

// Makes a rename inside `folder` durable: a rename is on the disk only once the folder is.
bool sync_folder(const std::string& folder);

}  // namespace yuvo

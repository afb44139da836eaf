// Moving an unpacked tree over the install folder file by file so that no name is ever
// missing: each old file is first kept aside as a hard link, then the new one is renamed over
// it. Files the package lacks stay. Any failure moves every step back, old inodes included.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace yuvo {

// `files` are relative to both folders. On success the staging and keep-aside folders are
// gone; on failure too, and the install folder is as it was.
// "desktop_update_install_failed" on any failure.
Result<void> swap_into(const std::string& install, const std::string& staging,
                       const std::string& aside, const std::vector<std::string>& files);

}  // namespace yuvo

// Unpacking an update package (a gzip tar of the install tree) into a fresh folder. Only
// regular files and folders are taken; an absolute name, "..", a link of either kind, a
// device or a FIFO refuses the whole package, as does a tree past the size or entry limits.
// Nothing outside the new folder is ever written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace yuvo {

inline constexpr const char* kClientFileName = "yuvoai-desktop";

struct ExtractLimits {
    std::uint64_t max_total_bytes = 1ull << 30;
    std::size_t max_entries = 10'000;
};

// The regular files unpacked, as relative paths ("yuvoai-desktop", "share/x.png"), in the
// package's order.
struct UnpackedTree {
    std::vector<std::string> files;
};

// Creates `folder` (0700; a stale folder of that name is removed first) and unpacks into it.
// Files get mode 0755 when the package marks them executable, else 0644; folders 0755.
// "desktop_update_install_failed" on any refusal, with `folder` removed again.
Result<UnpackedTree> extract_package(std::string_view package, const std::string& folder,
                                     const ExtractLimits& limits = {});

}  // namespace yuvo

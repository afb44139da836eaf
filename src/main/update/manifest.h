// The manifest the update channel answers for one target, processor and running version:
// 204 or a version that is not newer means there is nothing to install.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "staged_update/staged_update.h"

namespace yuvo {

inline constexpr std::size_t kManifestMaxBytes = 64 * 1024;
// The longest version an update may be applied under.
inline constexpr std::size_t kUpdateVersionMaxBytes = 80;

// nullopt: no newer version. A record carries version, url and signature; the caller fills
// the rest. "desktop_update_check_failed": any other status, a body that is not strict JSON,
// a missing or non-text key, a version that is not a semantic version or is too long to apply.
Result<std::optional<UpdateRecord>> read_manifest(long status, std::string_view body,
                                                  std::string_view current_version);

}  // namespace yuvo

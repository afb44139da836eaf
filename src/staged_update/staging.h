// The staged package file: created new under a name of our own in the user's temporary
// folder, readable and writable by the owner only, and unlinked at once, so that it lives
// exactly as long as its descriptor and never outlives the process. A name that already
// exists, as a file or as a link, fails the staging and is left as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "staged_update/staged_update.h"

namespace yuvo {

// Process-wide; each staging takes the value before an increment, also when it fails.
std::atomic<std::uint64_t>& update_file_counter();

// $TMPDIR when set and not empty, else "/tmp".
std::string update_temp_folder();

// "yuvoai-update-{pid}-{ms}-{n}".
std::string staged_file_name(std::uint64_t pid, std::uint64_t ms, std::uint64_t n);

struct StagingPlace {
    std::string folder;
    std::uint64_t pid = 0;
    std::uint64_t ms = 0;
    std::atomic<std::uint64_t>* counter = nullptr;
};

// Writes `bytes` to a new file at the place and rewinds it. "desktop_update_cache_failed" on
// any failure, with nothing left behind.
Result<UniqueFd> stage_package(const StagingPlace& place, std::string_view bytes);

// The whole file from its start. "desktop_update_cache_failed" when it cannot be read.
Result<std::string> read_staged_package(const UniqueFd& file);

}  // namespace yuvo

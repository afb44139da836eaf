// The update channel's manifest: the first byte picks the status and the running version,
// the rest is the body. A record is offered only for a strictly newer version.
#include <array>

#include "fuzz_check.h"
#include "main/update/manifest.h"
#include "main/update/version.h"

using namespace yuvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr std::array<long, 4> kStatus = {200, 204, 404, 500};
    static constexpr std::array<std::string_view, 4> kRunning = {"0.1.0", "1.2.3", "1.2.3-beta.2",
                                                                 "10.0.0+build.7"};
    const long status = kStatus[data[0] & 3];
    const std::string_view running = kRunning[(data[0] >> 2) & 3];
    auto read = read_manifest(status, fuzz::text_of(data + 1, size - 1), running);
    if (!read || !read->has_value()) return 0;
    const UpdateRecord& record = **read;
    fuzz::check(status == 200, "an update offered without a 200");
    auto offered = parse_semver(record.version);
    auto current = parse_semver(running);
    fuzz::check(offered && current && compare_semver(*offered, *current) > 0,
                "an update offered that is not newer");
    return 0;
}

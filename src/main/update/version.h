// Versions of the client as the update channel publishes them: semantic versions, compared
// by their precedence rules, so that a pre-release never counts as newer than its release.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yuvo {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers after "-"
};

// Strict "MAJOR.MINOR.PATCH[-PRE][+BUILD]": no "v", no leading zeros, no empty identifier.
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` precedes, equals or follows `b`; build metadata is
// ignored.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace yuvo

/*
 * Parses semantic versions and puts them in order. parse_semver does all the refusing, and
 * compare_semver relies on it: identifiers reach the comparison non-empty and, when numeric,
 * without leading zeros. A SemVer filled in by other means must keep to the same rules.
 */
#include "main/update/version.h"

#include <charconv>

namespace yuvo {

namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Refuses leading zeros, so "0" passes and "01" does not, as well as numbers that do not fit 64
// bits.
std::optional<std::uint64_t> numeric(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty parts are kept: "1..2" gives three parts and an empty text gives one. The callers count on
// this to refuse stray dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

int compare_identifier(std::string_view a, std::string_view b) {
    bool na = is_digits(a), nb = is_digits(b);
    if (na && nb) {
        // Both are free of leading zeros, so the longer one is the larger number.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    // A numeric identifier sorts below one with letters, so 1.0.0-1 comes before 1.0.0-alpha.
    if (na != nb) return na ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    // Build metadata goes first because it may hold a dash itself: in 1.0.0+a-b the dash must not
    // start a pre-release. It is checked and then dropped, so it has no effect on the order.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!is_identifier(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view core = text;
    std::string_view pre;
    bool has_pre = false;
    // Only the first dash separates: 1.0.0-rc-1.2 has the identifiers "rc-1" and "2".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        pre = text.substr(dash + 1);
        // Kept apart from pre so that "1.0.0-" is refused for its empty identifier instead of
        // passing as a release.
        has_pre = true;
    }
    auto numbers = split(core, '.');
    if (numbers.size() != 3) return std::nullopt;
    SemVer v;
    auto major = numeric(numbers[0]), minor = numeric(numbers[1]), patch = numeric(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (has_pre) {
        for (auto part : split(pre, '.')) {
            if (!is_identifier(part)) return std::nullopt;
            if (is_digits(part) && !numeric(part)) return std::nullopt;
            v.prerelease.emplace_back(part);
        }
    }
    return v;
}

// Gives -1, 0 or 1, and the first difference decides.
int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release follows every pre-release of itself.
    if (a.prerelease.empty() || b.prerelease.empty()) {
        if (a.prerelease.empty() == b.prerelease.empty()) return 0;
        return a.prerelease.empty() ? 1 : -1;
    }
    std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
    // For rc.2 against rc.10, "rc" ties and then 2 is below 10 by length, where plain text order
    // would say the opposite.
    for (std::size_t i = 0; i < n; ++i)
        if (int c = compare_identifier(a.prerelease[i], b.prerelease[i])) return c;
    // With all shared identifiers equal, the shorter list comes first: 1.0.0-rc is below
    // 1.0.0-rc.1.
    if (a.prerelease.size() == b.prerelease.size()) return 0;
    return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace yuvo

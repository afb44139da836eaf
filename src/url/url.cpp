// Minimal placeholder parser: scheme and host only. Replaced by the full parser.
#include "url/url.h"

#include <algorithm>
#include <cctype>

namespace yuvo::url {

std::optional<Url> parse(std::string_view input) {
    auto colon = input.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    Url u;
    u.scheme = std::string(input.substr(0, colon));
    std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    auto rest = input.substr(colon + 3);
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) authority = authority.substr(at + 1);
    auto pc = authority.rfind(':');
    if (pc != std::string_view::npos && authority.find(']') == std::string_view::npos)
        authority = authority.substr(0, pc);
    u.host = std::string(authority);
    std::transform(u.host.begin(), u.host.end(), u.host.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    u.has_host = true;
    u.path = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
    return u;
}

std::string Url::href() const { return scheme + "://" + host + path; }
std::string Url::origin() const { return scheme + "://" + host; }

}  // namespace yuvo::url

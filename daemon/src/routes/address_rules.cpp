/*
 * Splits a typed address into its parts, classifies the host as loop-back, private or other, and
 * accepts or refuses it with an error code. Both public checks go through the same parser, which
 * lowers the scheme and host, so the host tests can compare plain lower-case text. Loop-back is
 * decided before private, because the private test also matches "localhost". Nothing is resolved
 * or stored: the verdict rests on the text alone.
 */
#include "routes/address_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace standin {

namespace {

struct Url {
    std::string scheme;
    std::string host;  // lower case; an IPv6 literal keeps its brackets
    std::string port;  // empty: the scheme's default
    std::string rest;  // path, query and fragment as given
    bool credentials = false;
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

std::optional<Url> parse(std::string_view text) {
    const auto colon = text.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    Url url;
    url.scheme = lower(text.substr(0, colon));
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    std::string_view after = text.substr(colon + 3);
    // The authority ends at the first of these marks, so an "@" or ":" later in the path or query
    // is not taken for credentials or a port.
    const auto end = after.find_first_of("/?#");
    std::string_view authority = after.substr(0, end);
    url.rest = end == std::string_view::npos ? "" : std::string(after.substr(end));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        url.credentials = true;
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The brackets stay on the host, which keeps the colons of an IPv6 literal apart from the
        // one before the port.
        host = authority.substr(0, close + 1);
        port = authority.substr(close + 1);
        for (char c : host.substr(1, host.size() - 2))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':') return std::nullopt;
    } else {
        const auto mark = authority.find(':');
        host = authority.substr(0, mark);
        // The port keeps its ":" for now, so that "host:" with nothing after it differs from
        // "host" and is refused below.
        port = mark == std::string_view::npos ? std::string_view() : authority.substr(mark);
        if (!std::all_of(host.begin(), host.end(), host_char)) return std::nullopt;
    }
    if (host.empty() || host == "[]") return std::nullopt;
    if (!port.empty()) {
        port.remove_prefix(1);  // the ":"
        int value = 0;
        auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The number must use up all the text and lie in 1 to 65535: "80a", "0" and "70000" are
        // refused.
        if (port.empty() || ec != std::errc() || p != port.data() + port.size() || value < 1 ||
            value > 65535)
            return std::nullopt;
        const bool default_port =
            (url.scheme == "http" && value == 80) || (url.scheme == "https" && value == 443);
        // A default port is dropped so that two spellings of one origin compare equal; "http" with
        // 443 keeps its port.
        if (!default_port) url.port = std::to_string(value);
    }
    url.host = lower(host);
    while (url.host.ends_with('.') && url.host.size() > 1) url.host.pop_back();
    return url;
}

std::optional<std::array<int, 4>> ipv4(std::string_view host) {
    std::array<int, 4> parts{};
    const char* p = host.data();
    const char* end = host.data() + host.size();
    for (int i = 0; i < 4; ++i) {
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc() || next == p || parts[i] < 0 || parts[i] > 255) return std::nullopt;
        p = next;
        if (i < 3) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
    }
    if (p != end) return std::nullopt;
    return parts;
}

bool is_private_host(std::string_view host) {
    if (auto ip = ipv4(host)) {
        const auto [a, b, c, d] = *ip;
        (void)c;
        (void)d;
        return a == 0 || a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
               (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127);
    }
    if (host.starts_with('[')) {
        const std::string inner = lower(host.substr(1, host.size() - 2));
        return inner.starts_with("fc") || inner.starts_with("fd") || inner.starts_with("fe80") ||
               inner == "::";
    }
    // A name without a dot, such as "printer", counts as private. Bracketed literals have returned
    // above, so their lack of dots does not matter here.
    return host.ends_with(".local") || host.ends_with(".internal") || host.find('.') == host.npos;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]") return true;
    auto ip = ipv4(host);
    return ip && (*ip)[0] == 127;
}

yuvo::Result<std::string> normalize_origin(std::string_view text, bool allow_loopback) {
    auto url = parse(text);
    if (!url || url->credentials || (!url->rest.empty() && url->rest != "/"))
        return yuvo::fail("browser_origin_invalid");
    if (is_loopback_host(url->host)) {
        if (!allow_loopback) return yuvo::fail("browser_origin_loopback_denied");
    } else {
        if (is_private_host(url->host)) return yuvo::fail("browser_origin_private_denied");
        if (url->scheme != "https") return yuvo::fail("browser_origin_https_required");
    }
    return url->scheme + "://" + url->host + (url->port.empty() ? "" : ":" + url->port);
}

yuvo::Result<std::string> check_mcp_url(std::string_view text, bool allow_local) {
    auto url = parse(text);
    if (!url || url->credentials || url->rest.find_first_of("?#") != std::string::npos)
        return yuvo::fail("desktop_mcp_url_invalid");
    const bool local = is_loopback_host(url->host);
    // Plain HTTP only to this computer, and only when the user allowed local servers.
    if (url->scheme != "https" && !(local && allow_local))
        return yuvo::fail("desktop_mcp_https_required");
    if (local ? !allow_local : is_private_host(url->host))
        return yuvo::fail("desktop_mcp_private_network_denied");
    return std::string(text);
}

}  // namespace standin

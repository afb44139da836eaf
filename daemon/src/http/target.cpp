/*
 * Splits request targets and decodes their parts. Both the path and the query are cut at their
 * separators while still encoded, and the pieces are decoded afterwards, so an encoded separator
 * stays data: "a%2Fb" is one path segment with the value "a/b".
 */
#include "http/target.h"

namespace standin {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty segments are kept: "/v1/" gives "", "v1" and "", so a trailing slash makes a path differ
// from "/v1". The views point into `path` and are valid as long as its text is.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // The `<=` lets an empty last segment through; after the last one, start is size + 1 and the
    // loop ends.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: in "a%4" the "%" is at 1, and 1 + 2 reaches the size of 3, so
        // decoding fails.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "%2F" this is 2 * 16 + 15 = 47, the byte of "/".
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<std::map<std::string, std::string>> decode_query(std::string_view query) {
    std::map<std::string, std::string> out;
    if (query.empty()) return out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view pair = query.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        // The first "=" splits, so "a=b=c" gives the value "b=c"; a pair without one becomes a key
        // with an empty value.
        const size_t eq = pair.find('=');
        auto key = percent_decode(pair.substr(0, eq));
        auto value = percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        if (!key || !value) return std::nullopt;
        // emplace leaves an existing key alone, which is how the first value wins.
        out.emplace(std::move(*key), std::move(*value));
    }
    return out;
}

std::optional<std::vector<std::string>> match_pattern(std::string_view pattern,
                                                      std::string_view path) {
    const auto want = segments(pattern), have = segments(path);
    if (want.size() != have.size()) return std::nullopt;
    std::vector<std::string> captured;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i].starts_with('{') && want[i].ends_with('}')) {
            auto decoded = percent_decode(have[i]);
            if (!decoded || decoded->empty()) return std::nullopt;
            captured.push_back(std::move(*decoded));
        } else if (want[i] != have[i]) {
            return std::nullopt;
        }
    }
    return captured;
}

std::optional<std::string> pattern_param(std::string_view pattern, std::string_view path) {
    auto params = match_pattern(pattern, path);
    // A pattern without a `{...}` segment also ends here, even when the path fits it.
    if (!params || params->empty()) return std::nullopt;
    return params->front();
}

}  // namespace standin

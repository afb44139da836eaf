/*
 * Checks the form of codes, digests, request ids and relative paths, byte by byte and without
 * changing them or touching the disk.
 */
#include "main/work/work_rules.h"

namespace yuvo {

namespace {

// Plain range tests instead of std::isalnum, so the locale plays no part and bytes outside ASCII
// are refused.
bool is_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool only_alnum_dash_underscore(std::string_view text) {
    // An empty text passes the loop, so both callers check the length as well.
    for (char c : text)
        if (!is_alnum(c) && c != '-' && c != '_') return false;
    return true;
}

}  // namespace

bool is_valid_handoff_code(std::string_view code) {
    return code.size() == 48 && only_alnum_dash_underscore(code);
}

bool is_hex_digest(std::string_view digest) {
    if (digest.size() != 64) return false;
    for (char c : digest) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool is_valid_request_id(std::string_view id) {
    return id.size() >= 8 && id.size() <= 64 && only_alnum_dash_underscore(id);
}

bool validate_relative_path(std::string_view path, bool root_allowed) {
    if (path.empty() || path.size() > 2048) return false;
    if (path.front() == '/') return false;
    if (path.find('\\') != std::string_view::npos) return false;
    if (path.find('\0') != std::string_view::npos) return false;
    // Decided before the loop, which would refuse "." as a segment.
    if (path == ".") return root_allowed;
    std::size_t start = 0;
    // `<=` allows one more round after a final "/": for "a/" the second round starts at 2, the
    // size, finds an empty segment and refuses the path. For "src/a" the start moves from 0 to 4
    // to 6 and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace yuvo

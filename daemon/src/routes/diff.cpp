/*
 * Renders the change between two texts as a unified diff with a single hunk, and hashes text to
 * lower-case hex. Both texts are split into lines, the lines they share at the start and at the
 * end are set aside, and what lies between becomes one block of removals followed by one of
 * additions. Edits far apart therefore share one hunk, with the unchanged lines between them
 * listed as removed and added.
 */
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "routes/work_routes.h"

namespace standin {

namespace {

// Each line keeps its '\n', so a last line without one differs from the same line with one. Empty
// text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        out.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return out;
}

// `first` counts from zero and the header from one: range(1, 7) gives "2,7". An empty side names
// the line before it, so a new file gives "0,0".
std::string range(size_t first, size_t count) {
    return std::to_string(count ? first + 1 : first) + "," + std::to_string(count);
}

}  // namespace

std::string sha256_hex(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string unified_diff(const std::string& path, const std::string& before,
                         const std::string& after, bool removes) {
    const auto a = lines_of(before), b = lines_of(after);
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    size_t tail = 0;
    // The bounds keep the tail from reusing lines already in the head. Going from "x\nx\n" to
    // "x\n", head is 1 and tail stays 0, leaving one removal.
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    std::string out = "--- " + (before.empty() ? std::string("/dev/null") : "a/" + path) +
                      "\n+++ " + (removes ? std::string("/dev/null") : "b/" + path) + "\n";
    if (head == a.size() && head == b.size()) return out;
    // Up to three lines of context on each side, as `git apply` expects by default.
    const size_t lead = std::min<size_t>(3, head), trail = std::min<size_t>(3, tail);
    const size_t from = head - lead, a_end = a.size() - tail + trail,
                 b_end = b.size() - tail + trail;
    out += "@@ -" + range(from, a_end - from) + " +" + range(from, b_end - from) + " @@\n";
    auto emit = [&](char mark, const std::string& line) {
        out += mark;
        out += line;
        if (!line.ends_with('\n')) out += "\n\\ No newline at end of file\n";
    };
    for (size_t i = from; i < head; ++i) emit(' ', a[i]);
    for (size_t i = head; i < a.size() - tail; ++i) emit('-', a[i]);
    for (size_t i = head; i < b.size() - tail; ++i) emit('+', b[i]);
    for (size_t i = a.size() - tail; i < a_end; ++i) emit(' ', a[i]);
    return out;
}

}  // namespace standin

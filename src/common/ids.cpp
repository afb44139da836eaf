/*
 * Checks identifiers byte by byte against explicit ASCII ranges, so the locale plays no part, and
 * builds picker ids from the process id, the time and a counter.
 */
#include "common/ids.h"

#include <unistd.h>

#include <atomic>

#include "common/clock.h"

namespace yuvo {

namespace {
// Shared by picker ids and direct callers, so the numbers in successive picker ids may skip.
std::atomic<std::uint64_t> selection_counter{1};
}

bool is_valid_id(std::string_view text) {
    if (text.empty() || text.size() > 160) return false;
    for (unsigned char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  c == '-' || c == '.' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool is_hex32(std::string_view text) {
    if (text.size() != 32) return false;
    for (unsigned char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}

// An empty list passes.
bool all_hex32(std::initializer_list<std::string_view> texts) {
    for (auto text : texts)
        if (!is_hex32(text)) return false;
    return true;
}

std::uint64_t take_selection_counter() {
    return selection_counter.fetch_add(1, std::memory_order_seq_cst);
}

// The counter tells apart ids made in the same millisecond. The longest result is 57 bytes of
// letters, digits and hyphens, so it passes is_valid_id.
std::string new_picker_selection_id() {
    auto pid = static_cast<std::uint32_t>(::getpid());
    auto ms = unix_time_ms();
    auto n = take_selection_counter();
    return "pick-" + std::to_string(pid) + "-" + std::to_string(ms) + "-" + std::to_string(n);
}

}  // namespace yuvo

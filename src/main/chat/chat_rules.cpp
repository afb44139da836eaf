/*
 * Checks the format of the two cursor kinds byte by byte against ASCII ranges, so the locale has
 * no influence.
 */
#include "main/chat/chat_rules.h"

namespace yuvo {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
    // Without this an empty half would count as digits, and "-5" or "5-" would pass as a stream
    // cursor.
    if (text.empty()) return false;
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

}  // namespace

bool is_message_cursor(std::string_view cursor) {
    if (cursor.empty() || cursor.size() > 512) return false;
    for (char c : cursor) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !is_digit(c) && c != '_' && c != '-') return false;
    }
    return true;
}

bool is_stream_cursor(std::string_view cursor) {
    if (cursor.size() > 80) return false;
    const auto dash = cursor.find('-');
    if (dash == std::string_view::npos) return false;
    // A second dash falls into the tail and fails there: "12-3-4" leaves "3-4".
    return all_digits(cursor.substr(0, dash)) && all_digits(cursor.substr(dash + 1));
}

}  // namespace yuvo

// The text helpers of the chat and work commands. The first byte picks the helper, the rest
// is the page's text. Each property is one the request paths and bodies rely on: a value
// that passed its check cannot change the path the service sees.
#include <algorithm>
#include <string>

#include "common/ids.h"
#include "common/query_encoding.h"
#include "common/sorted_json.h"
#include "fuzz_check.h"
#include "main/chat/chat_rules.h"
#include "main/daemon/daemon_request.h"
#include "main/daemon/service_path.h"
#include "main/work/work_rules.h"

using namespace yuvo;

namespace {

// Lower-case a to f give -1, so query_text refuses %2f and accepts %2F.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes the escaping by hand, byte by byte, so the encoder is not judged by a decoder of its own.
// The input need not be UTF-8, since nothing here looks at characters.
void query_text(std::string_view text) {
    const std::string encoded = encode_query_text(text);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c != '%') {
            fuzz::check(std::string_view("-._~").find(c) != std::string_view::npos ||
                            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                            (c >= 'a' && c <= 'z'),
                        "a reserved byte left unescaped");
            decoded += c;
            continue;
        }
        // In a text of four bytes that ends in "%4", i is 2 and i + 2 is 4, so the run ends here
        // before a digit is read past the end.
        fuzz::check(i + 2 < encoded.size(), "an escape cut short");
        const int high = hex_value(encoded[i + 1]), low = hex_value(encoded[i + 2]);
        fuzz::check(high >= 0 && low >= 0, "an escape that is not two upper-case digits");
        // For %D0 the digits are 13 and 0, and 13 << 4 | 0 is 208, the byte 0xD0.
        decoded += static_cast<char>(high << 4 | low);
        i += 2;
    }
    fuzz::check(decoded == text, "escaped text does not decode to itself");
}

// A refused path proves nothing and ends the run early; only accepted ones are held to the rules
// below.
void relative_path(std::string_view path, bool root_allowed) {
    if (!validate_relative_path(path, root_allowed)) return;
    fuzz::check(path.size() <= 2048 && !path.starts_with('/'), "an absolute or long path");
    // The bare root is one dot segment and would fail the loop below.
    if (path == ".") return;
    std::size_t start = 0;
    // The bound includes path.size() so that a trailing slash is seen: for "a/" the second round
    // starts at 2 and finds an empty segment.
    while (start <= path.size()) {
        auto end = std::min(path.find('/', start), path.size());
        auto segment = path.substr(start, end - start);
        fuzz::check(!segment.empty() && segment != "." && segment != "..",
                    "a dot or empty segment");
        start = end + 1;
    }
    auto sent =
        service_path({"work", "tasks", "task-1", "repository", "read"}, {text("path", path)});
    fuzz::check(check_daemon_path(sent.text()).ok(), "a valid path makes a denied request path");
}

// The text is an id, a NUL and a cursor. Without a NUL, substr(0, npos) makes all of it the id and
// the cursor stays empty.
void ids_and_cursors(std::string_view rest) {
    auto nul = rest.find('\0');
    auto id = rest.substr(0, nul);
    auto cursor = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
    const bool cursor_ok = is_message_cursor(cursor) || is_stream_cursor(cursor);
    // Stands before the id check, so a cursor is tested even beside a bad id.
    if (cursor_ok) fuzz::check(encode_query_text(cursor) == cursor, "a cursor that needs escaping");
    if (!is_valid_id(id)) return;
    auto sent = service_path({"chat", "chats", id, "messages"}, {text("before", cursor)});
    const bool dots = id == "." || id == "..";
    // Works in both directions: "." and ".." must be refused as a path although is_valid_id let
    // them through, and any other valid id must be accepted.
    fuzz::check(check_daemon_path(sent.text()).ok() != dots, "an id that passed changes the path");
}

bool keys_ascending(const Json& value) {
    if (value.is_array()) {
        for (const auto& item : value)
            if (!keys_ascending(item)) return false;
        return true;
    }
    if (!value.is_object()) return true;
    const std::string* previous = nullptr;
    for (const auto& [key, item] : value.items()) {
        // Strictly less, so a repeated key fails as well as a misplaced one.
        if (previous && !(*previous < key)) return false;
        if (!keys_ascending(item)) return false;
        previous = &key;
    }
    return true;
}

void sorted_body(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return;
    const std::string compact = compact_sorted_text(value);
    Json again = Json::parse(compact, nullptr, /*allow_exceptions=*/false);
    fuzz::check(!again.is_discarded(), "sorted text does not parse");
    fuzz::check(keys_ascending(again), "keys out of byte order");
    fuzz::check(again == sorted_keys(value), "sorting changed a value");
    // dump() without an indent adds no white space, so equal text proves both the compact form and
    // the member order.
    fuzz::check(again.dump() == compact, "sorted text is not compact");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto rest = fuzz::text_of(data + 1, size - 1);
    // The remainder picks the helper: a first byte of 7 gives 2, relative_path with the root
    // allowed.
    switch (data[0] % 5) {
        case 0:
            query_text(rest);
            break;
        case 1:
            relative_path(rest, false);
            break;
        case 2:
            relative_path(rest, true);
            break;
        case 3:
            ids_and_cursors(rest);
            break;
        case 4:
            sorted_body(rest);
            break;
    }
    return 0;
}

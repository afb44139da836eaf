// The checks on what the pages and the native dialogs hand to the workspace and MCP
// commands. The first byte picks the check, the rest is the text. Each property is one the
// service and the start of an MCP program rely on.
#include <string>

#include "common/ids.h"
#include "common/unicode.h"
#include "fuzz_check.h"
#include "main/workspaces/workspace_rules.h"

using namespace yuvo;

namespace {

// Code points of well-formed UTF-8, decoded here on their own rather than by the code under
// test; only called on text already known to be well-formed.
template <typename Fn>
void for_each_code_point(std::string_view text, Fn fn) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        fn(point);
        i += length;
    }
}

void stdio_argument(std::string_view arg) {
    if (!is_valid_mcp_stdio_arg(arg)) return;
    fuzz::check(arg.size() <= 512 && is_valid_utf8(arg), "a long or malformed argument passed");
    for_each_code_point(arg, [](char32_t point) {
        fuzz::check(point >= 0x20 && !(point >= 0x7F && point <= 0x9F),
                    "a control character passed in a start argument");
    });
}

void server_id(std::string_view id) {
    if (!is_new_mcp_server_id(id)) return;
    fuzz::check(id.size() <= 96 && is_valid_id(id), "a server id outside the id rule passed");
}

void path_name(std::string_view path) {
    const auto name = last_path_name(path);
    if (name.empty()) return;
    fuzz::check(
        name.data() >= path.data() && name.data() + name.size() <= path.data() + path.size(),
        "a name that is not part of the path");
    fuzz::check(name.find('/') == std::string_view::npos && name != "." && name != "..",
                "a name that still walks the path");
}

void workspace_name(std::string_view path) {
    auto name = workspace_display_name(path);
    if (!name) return;
    fuzz::check(path.starts_with('/') && is_valid_utf8(path), "a relative or malformed folder");
    fuzz::check(
        *name == last_path_name(path) || (*name == "Project" && last_path_name(path).empty()),
        "a display name other than the folder's own");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto text = fuzz::text_of(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            stdio_argument(text);
            break;
        case 1:
            server_id(text);
            break;
        case 2:
            path_name(text);
            break;
        default:
            workspace_name(text);
    }
    return 0;
}

#include "main/workspaces/workspace_rules.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/ids.h"
#include "common/unicode.h"

namespace yuvo {

namespace {

constexpr std::size_t kMaxServerIdBytes = 96;
constexpr std::size_t kMaxArgBytes = 512;

}  // namespace

bool is_new_mcp_server_id(std::string_view id) {
    return is_valid_id(id) && id.size() <= kMaxServerIdBytes;
}

bool is_valid_mcp_stdio_arg(std::string_view arg) {
    if (arg.size() > kMaxArgBytes || !is_valid_utf8(arg)) return false;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        const auto c = static_cast<unsigned char>(arg[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080..U+009F are the two bytes C2 80..C2 9F in well-formed UTF-8.
        if (c == 0xC2 && i + 1 < arg.size() && static_cast<unsigned char>(arg[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}

std::string_view last_path_name(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return {};
    return name;
}

Result<std::string> workspace_display_name(std::string_view path) {
    // A name that is not UTF-8 could only reach the service as a different text, naming
    // another folder; such a pick is refused rather than sent with replacement characters.
    if (!path.starts_with('/') || !is_valid_utf8(path))
        return fail("desktop_workspace_path_invalid");
    const auto name = last_path_name(path);
    return std::string(name.empty() ? std::string_view("Project") : name);
}

Result<std::string> check_mcp_program(const std::string& path) {
    // As for folders: a name that is not UTF-8 would reach the service as another file's.
    if (!is_valid_utf8(path)) return fail("desktop_mcp_program_invalid");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail("desktop_mcp_program_unavailable");
    if (!path.starts_with('/')) return fail("desktop_mcp_program_invalid");
    // Only a regular file the user may run: a FIFO would block the service that opens it,
    // and a device, a socket or a data file is no program.
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return fail("desktop_mcp_program_invalid");
    const auto name = last_path_name(path);
    return std::string(name.empty() ? std::string_view("MCP executable") : name);
}

}  // namespace yuvo

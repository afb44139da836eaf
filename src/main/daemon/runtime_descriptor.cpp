#include "main/daemon/runtime_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "common/json.h"
#include "common/strict_json.h"
#include "common/unicode.h"
#include "common/unique_fd.h"
#include "url/url.h"

namespace yuvo {

namespace {

constexpr std::string_view kInstancePrefix = "desktopd-";
constexpr std::size_t kMinTokenBytes = 32;

std::optional<std::string> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

Result<std::string> read_whole_file(const std::string& path) {
    // O_NOFOLLOW: a link swapped in after the attribute check is refused all the same.
    // O_NONBLOCK and the check of what was opened: a FIFO or device swapped in after it
    // would otherwise block the request (and quit) for as long as nobody writes to it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return fail("desktop_runtime_descriptor_unreadable");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("desktop_runtime_descriptor_unreadable");
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("desktop_runtime_descriptor_unreadable");
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Only a JSON integer written without fraction or exponent, within [0, max].
std::optional<std::uint64_t> unsigned_within(const Json* value, std::uint64_t max) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        if (n <= max) return n;
        return std::nullopt;
    }
    if (value->is_number_integer() && value->get<std::int64_t>() == 0) return 0;  // "-0"
    return std::nullopt;
}

// Exactly the service's own origin, written with or without its trailing "/".
bool origin_allowed(const std::string& origin) {
    static const auto expected = url::parse(std::string(kDaemonOrigin));
    auto parsed = url::parse(origin);
    return parsed && expected && parsed->scheme == expected->scheme &&
           parsed->host == expected->host && parsed->port == expected->port && parsed->path == "/";
}

}  // namespace

Result<std::string> runtime_dir() {
    std::optional<std::string> base = non_empty_env("LOCALAPPDATA");
    if (!base) base = non_empty_env("XDG_DATA_HOME");
    if (!base) {
        if (auto home = non_empty_env("HOME")) base = *home + "/.local/share";
    }
    if (!base || !is_valid_utf8(*base)) return fail("desktop_runtime_dir_unavailable");
    return *base + "/YuvoAI/Desktop/runtime";
}

Result<RuntimeDescriptor> parse_runtime_descriptor(std::string_view text) {
    const auto invalid = [] { return fail("desktop_runtime_descriptor_invalid"); };
    auto parsed = parse_strict_json(
        text, {"schema", "origin", "ipc_token", "instance_id", "pid", "started_ms"});
    if (!parsed || !parsed->is_object()) return invalid();
    const Json& o = *parsed;

    const Json* schema = member(o, "schema");
    const Json* origin = member(o, "origin");
    const Json* token = member(o, "ipc_token");
    const Json* instance = member(o, "instance_id");
    if (!schema || !schema->is_string() || !origin || !origin->is_string() || !token ||
        !token->is_string() || !instance || !instance->is_string())
        return invalid();
    auto pid = unsigned_within(member(o, "pid"), std::numeric_limits<std::uint32_t>::max());
    auto started =
        unsigned_within(member(o, "started_ms"), std::numeric_limits<std::uint64_t>::max());
    if (!pid || !started) return invalid();

    RuntimeDescriptor d{schema->get<std::string>(),       origin->get<std::string>(),
                        token->get<std::string>(),        instance->get<std::string>(),
                        static_cast<std::uint32_t>(*pid), *started};
    if (d.schema != kRuntimeSchema || d.ipc_token.size() < kMinTokenBytes ||
        !d.instance_id.starts_with(kInstancePrefix))
        return invalid();
    if (!origin_allowed(d.origin)) return fail("desktop_daemon_origin_denied");
    return d;
}

Result<RuntimeDescriptor> read_runtime_descriptor() {
    auto dir = runtime_dir();
    if (!dir) return fail(dir.error());
    std::string path = *dir + "/runtime-v1.json";

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail("desktop_runtime_descriptor_missing");
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
        return fail("desktop_runtime_descriptor_invalid");
    // Only an ordinary file is read: opening a FIFO blocks until a writer comes, and opening
    // a device may act on it.
    if (!S_ISREG(st.st_mode)) return fail("desktop_runtime_descriptor_unreadable");

    auto text = read_whole_file(path);
    if (!text) return fail(text.error());
    return parse_runtime_descriptor(*text);
}

std::string daemon_address(const RuntimeDescriptor& descriptor, std::string_view path) {
    std::string_view origin = descriptor.origin;
    while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
    std::string address(origin);
    address.append(path);
    return address;
}

namespace {

// X11 and Wayland have no per-process permission to take the foreground: the service raises
// its own windows. The call stays so that the descriptor is still read at this point.
void permit_foreground(std::uint32_t /*pid*/) {}

}  // namespace

void allow_daemon_foreground() {
    auto descriptor = read_runtime_descriptor();
    if (!descriptor) return;
    permit_foreground(descriptor->pid);
}

}  // namespace yuvo

#include "main/daemon/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include "common/json_reader.h"
#include "main/daemon/http_exchange.h"
#include "url/url.h"

namespace yuvo {

namespace {

// The client's own limit. A test build lets YUVO_TEST_DAEMON_LIMIT_MS shorten it, so that
// tests of answers that arrive at the limit do not wait 20 seconds a round.
std::chrono::milliseconds client_limit() {
#ifdef YUVO_TEST_HOOKS
    if (const char* text = std::getenv("YUVO_TEST_DAEMON_LIMIT_MS")) {
        char* end = nullptr;
        long ms = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && ms > 0 && ms < kDaemonClientLimit.count())
            return std::chrono::milliseconds(ms);
    }
#endif
    return kDaemonClientLimit;
}

struct Target {
    sockaddr_in address{};
    std::string path;  // the request target, as given
};

// "http://" + an IPv4 address with an optional port, then the target as it stands: the
// caller's path guard has judged exactly these bytes, so nothing resolves or re-encodes them.
std::optional<Target> read_target(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const auto path_start = url.find('/', scheme_end + 3);
    if (path_start == std::string_view::npos) return std::nullopt;
    auto origin = url::parse(url.substr(0, path_start));
    if (!origin || origin->scheme != "http" || !origin->username.empty() ||
        !origin->password.empty())
        return std::nullopt;
    Target t;
    t.address.sin_family = AF_INET;
    t.address.sin_port = htons(origin->port.value_or(80));
    if (::inet_pton(AF_INET, origin->host.c_str(), &t.address.sin_addr) != 1) return std::nullopt;
    t.path = std::string(url.substr(path_start));
    // A fragment never goes out; a space or a control byte would end the request line.
    if (auto hash = t.path.find('#'); hash != std::string::npos) t.path.resize(hash);
    for (unsigned char c : t.path) {
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    }
    return t;
}

}  // namespace

Result<DaemonHttpClient> build_daemon_http_client() {
    // Close-on-exec, so a socket never leaks into a child (the sidecar, a relaunched client)
    // and keeps a finished connection half-open.
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return fail("desktop_http_client_failed");
    return DaemonHttpClient(std::move(socket), client_limit());
}

bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

Result<DaemonHttpAnswer> perform_daemon_http(DaemonHttpClient& client,
                                             const DaemonHttpRequest& request) {
    const auto unavailable = [] { return fail("desktop_daemon_unavailable"); };
    const Deadline deadline{DeadlineClock::now() + request.time_limit.value_or(client.limit())};
    UniqueFd socket = client.take_socket();
    if (!socket) return unavailable();
    // A token with a line break would let a descriptor inject headers: never send it.
    if (!is_valid_header_value(request.token)) return unavailable();
    auto target = read_target(request.url);
    if (!target) return unavailable();
    DaemonExchange exchange(target->address, std::move(socket), deadline);
    return exchange.run(request.method, target->path, request.token, request.json_body);
}

namespace {

// Whether arrays and objects nest deeper than kMaxAnswerDepth, counted over the brackets
// outside strings. For text that is JSON this is the parser's own nesting; other text fails
// the parse anyway. Checked before parsing because the parser's per-event callback, the other
// way to bound it, makes a large answer's parse a third slower.
bool nests_too_deep(std::string_view body) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxAnswerDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::optional<Json> parse_answer_json(std::string_view body) {
    // The parser would skip a byte-order mark silently; only white space may surround the
    // value.
    if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // The service passes back-end data on, so its nesting is not ours to trust: copying or
    // writing a value recurses once per level, on whatever thread holds it.
    if (auto value = read_common_json(body, kMaxAnswerDepth)) return value;
    if (nests_too_deep(body)) return std::nullopt;
    Json value = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace yuvo

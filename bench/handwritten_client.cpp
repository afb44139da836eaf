#include "handwritten_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/unique_fd.h"
#include "handwritten_answer_reader.h"
#include "url/url.h"

namespace yuvo::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct Target {
    sockaddr_in address{};
    std::string host;  // as the Host header gives it: host and port, "127.0.0.1:8080"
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
    t.host = origin->host;
    if (origin->port) t.host += ":" + std::to_string(*origin->port);
    t.path = std::string(url.substr(path_start));
    // A fragment never goes out; a space or a control byte would end the request line.
    if (auto hash = t.path.find('#'); hash != std::string::npos) t.path.resize(hash);
    for (unsigned char c : t.path) {
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    }
    return t;
}

// Milliseconds left before `deadline`, for poll(): at least 0, rounded up.
int left_ms(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Waits for `events` on `fd` until `deadline`; false when the time is up or poll fails.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, left_ms(deadline));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

bool connect_by(int fd, const sockaddr_in& address, Clock::time_point deadline) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EINTR) return false;
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t len = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<DaemonHttpAnswer> handwritten_http(const DaemonHttpRequest& request) {
    const auto unavailable = [] { return fail("desktop_daemon_unavailable"); };
    const auto deadline = Clock::now() + request.time_limit.value_or(kDaemonClientLimit);
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return fail("desktop_http_client_failed");
    // A token with a line break would let a descriptor inject headers: never send it.
    if (!is_valid_header_value(request.token)) return unavailable();
    auto target = read_target(request.url);
    if (!target) return unavailable();

    // The whole request in one write. "Connection: close": this connection carries one
    // exchange, and the service may end it as soon as it has answered.
    std::string out;
    out.reserve(256 + (request.json_body ? request.json_body->size() : 0));
    out.append(request.method).append(" ").append(target->path).append(" HTTP/1.1\r\n");
    out.append("Host: ").append(target->host).append("\r\n");
    out.append("x-yuvo-desktop-ipc: ").append(request.token).append("\r\n");
    if (request.json_body) {
        out.append("Content-Type: application/json\r\nContent-Length: ")
            .append(std::to_string(request.json_body->size()))
            .append("\r\n");
    }
    out.append("Connection: close\r\n\r\n");
    if (request.json_body) out.append(*request.json_body);

    const int fd = socket.get();
    if (!connect_by(fd, target->address, deadline) || !send_all(fd, out, deadline))
        return unavailable();

    HttpAnswerReader reader;
    auto step = HttpAnswerReader::Step::more;
    char buffer[64 * 1024];
    // Waited for first: right after the request nothing has come yet.
    while (step == HttpAnswerReader::Step::more && wait_for(fd, POLLIN, deadline)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            step = reader.take(std::string_view(buffer, static_cast<std::size_t>(n)));
        } else if (n == 0) {
            step = reader.closed();
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            break;  // a broken connection
        }
    }
    if (!reader.head_read()) return unavailable();
    if (step != HttpAnswerReader::Step::done) return fail("desktop_daemon_response_invalid");
    return DaemonHttpAnswer{reader.status(), std::move(reader.body())};
}

}  // namespace yuvo::bench

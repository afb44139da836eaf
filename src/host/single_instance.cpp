#include "host/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/json.h"

namespace yuvo::host {

namespace {

constexpr std::size_t kMaxMessageBytes = 1 << 20;
// A running instance binds its socket right after taking the lock; a launch that meets the
// lock in that gap keeps trying for this long.
constexpr int kConnectAttempts = 50;
constexpr auto kConnectPause = std::chrono::milliseconds(100);
constexpr int kIoTimeoutMs = 2000;

bool same_user(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

std::string socket_path_in(const std::string& folder, const std::string& identifier) {
    return folder + "/" + identifier + ".sock";
}

Result<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return fail("single_instance_path_too_long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// Reads until the peer ends its side, with a limit on time and size so that a stuck or
// hostile peer cannot hold the listener.
bool read_message(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, kIoTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxMessageBytes) return false;
    }
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<LaunchRequest> decode_launch(const std::string& text) {
    Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object()) return std::nullopt;
    auto args = message.find("args");
    auto cwd = message.find("cwd");
    if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string())
        return std::nullopt;
    LaunchRequest request;
    for (const auto& arg : *args) {
        if (!arg.is_string()) return std::nullopt;
        request.args.push_back(arg.get<std::string>());
    }
    request.cwd = cwd->get<std::string>();
    return request;
}

// The running instance ignores the arguments and only shows its window: arguments that
// cannot travel (not UTF-8, or more than a message may hold) are left out rather than the
// hand-over lost.
std::string launch_message(const LaunchRequest& self) {
    try {
        std::string text = Json{{"args", self.args}, {"cwd", self.cwd}}.dump();
        if (text.size() <= kMaxMessageBytes) return text;
    } catch (const Json::exception&) {
    }
    return Json{{"args", Json::array()}, {"cwd", ""}}.dump();
}

Result<InstanceClaim> hand_over(const std::string& socket_path, const LaunchRequest& self) {
    auto addr = socket_address(socket_path);
    if (!addr) return fail(addr.error());
    const std::string text = launch_message(self);
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return fail("single_instance_socket_failed");
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
            fd.reset();
            std::this_thread::sleep_for(kConnectPause);
            continue;
        }
        if (!same_user(fd.get())) return fail("single_instance_peer_denied");
        if (!write_all(fd.get(), text) || ::shutdown(fd.get(), SHUT_WR) != 0)
            return fail("single_instance_handover_failed");
        return InstanceClaim{HandedOver{}};
    }
    return fail("single_instance_unreachable");
}

}  // namespace

Result<std::string> instance_folder(const std::string& identifier) {
    // The runtime folder serves only when it exists and the socket's path fits an address
    // (108 bytes); deep folders of containers and CI runners do not, and the client must
    // start all the same.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
            socket_path_in(runtime, identifier).size() < sizeof(sockaddr_un::sun_path))
            return std::string(runtime);
    }
    // /tmp is shared by every user: the folder must be ours, private and not a link, or
    // another user could watch or take over the hand-over.
    uid_t uid = ::getuid();
    std::string folder = "/tmp/" + identifier + "-" + std::to_string(uid);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("single_instance_folder_failed");
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
        (st.st_mode & 077) != 0)
        return fail("single_instance_folder_unsafe");
    return folder;
}

Result<InstanceClaim> claim_single_instance(const std::string& identifier,
                                            const LaunchRequest& self) {
    auto folder = instance_folder(identifier);
    if (!folder) return fail(folder.error());
    const std::string lock_path = *folder + "/" + identifier + ".lock";
    const std::string socket_path = socket_path_in(*folder, identifier);

    UniqueFd lock_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock_fd) return fail("single_instance_lock_failed");
    if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        lock_fd.reset();
        if (err != EWOULDBLOCK) return fail("single_instance_lock_failed");
        return hand_over(socket_path, self);
    }

    auto addr = socket_address(socket_path);
    if (!addr) return fail(addr.error());
    // Holding the lock makes any socket file left here a stale one of a dead instance.
    ::unlink(socket_path.c_str());
    UniqueFd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen_fd ||
        ::bind(listen_fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listen_fd.get(), 16) != 0) {
        ::unlink(socket_path.c_str());
        return fail("single_instance_socket_failed");
    }
    return InstanceClaim{
        std::make_unique<InstanceGuard>(std::move(lock_fd), std::move(listen_fd), socket_path)};
}

InstanceGuard::InstanceGuard(UniqueFd lock_fd, UniqueFd listen_fd, std::string socket_path)
    : lock_fd_(std::move(lock_fd)),
      listen_fd_(std::move(listen_fd)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC)),
      socket_path_(std::move(socket_path)) {}

InstanceGuard::~InstanceGuard() {
    if (listener_.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(wake_fd_.get(), &one, sizeof one);
        listener_.join();
    }
    ::unlink(socket_path_.c_str());
    // The lock file stays: removing it would let two processes lock two different files.
    // The members close the socket before the lock, in reverse order of declaration.
}

void InstanceGuard::listen(std::function<void(LaunchRequest)> on_launch) {
    if (listener_.joinable()) return;
    listener_ = std::thread([this, fn = std::move(on_launch)]() mutable { serve(std::move(fn)); });
}

void InstanceGuard::serve(std::function<void(LaunchRequest)> on_launch) {
    for (;;) {
        pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd || !same_user(fd.get())) continue;
        std::string text;
        bool whole = read_message(fd.get(), text);
        fd.reset();
        // A launch of the same user shows the window whatever its message held.
        std::optional<LaunchRequest> request;
        if (whole) request = decode_launch(text);
        on_launch(request ? std::move(*request) : LaunchRequest{});
    }
}

}  // namespace yuvo::host

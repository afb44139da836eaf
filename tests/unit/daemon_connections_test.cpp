// Reuse of the loop-back connections to the local service: a command's probe and request, and
// the next command's, go over one connection; a connection the service closes is replaced; a
// request that met a closing connection is asked again only when it is a GET.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/daemon/daemon_request.h"
#include "main/daemon/daemon_start.h"
#include "main/daemon/idle_connections.h"
#include "support/loopback_listener.h"

namespace yuvo {
namespace {

using namespace std::chrono_literals;

enum class PeerEnd { never, told, silently };
struct PeerOptions {
    int cut_at = 0;                // closes a connection on reading its n-th request, unanswered
    PeerEnd end = PeerEnd::never;  // after each answer: "Connection: close", or closed unannounced
};

// A service on an ephemeral loop-back port that serves each connection until the client
// closes it: every request is read whole (head and Content-Length body) and answered, the
// probe as the service itself, anything else with "{}".
class KeepAlivePeer {
  public:
    explicit KeepAlivePeer(PeerOptions options = {})
        : options_(options), fd_(test::listen_on_loopback(16, port_)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~KeepAlivePeer() {
        stop_ = true;
        thread_.join();
        for (auto& [fd, in] : open_) ::close(fd);
        ::close(fd_);
    }
    int connections() const { return connections_; }
    int closed() const { return closed_; }
    // The request lines read, in order, each with the number of its connection.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    RuntimeDescriptor descriptor() const {
        return {"yuvo.desktop.runtime.v1",
                "http://127.0.0.1:" + std::to_string(port_),
                std::string(32, 'k'),
                "desktopd-peer",
                1,
                1};
    }

  private:
    struct Connection {
        int number = 0;
        int served = 0;
        std::string in;
    };

    void serve() {
        while (!stop_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (auto& [fd, c] : open_) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) open_[c] = {++connections_, 0, ""};
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents) read_from(fds[i].fd);
            }
        }
    }

    void read_from(int fd) {
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return drop(fd);
        Connection& c = open_[fd];
        c.in.append(buf, static_cast<std::size_t>(n));
        for (;;) {
            const auto head_end = c.in.find("\r\n\r\n");
            if (head_end == std::string::npos) return;
            std::size_t length = 0;
            if (auto at = c.in.find("Content-Length: "); at != std::string::npos && at < head_end)
                length = std::stoul(c.in.substr(at + 16));
            if (c.in.size() < head_end + 4 + length) return;
            const std::string line = c.in.substr(0, c.in.find("\r\n"));
            c.in.erase(0, head_end + 4 + length);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::to_string(c.number) + " " + line);
            }
            if (++c.served == options_.cut_at) return drop(fd);
            const std::string body =
                line.starts_with("GET /v1/runtime/ping ")
                    ? R"({"schema":"yuvo.desktop.ipc.v2","instance_id":"desktopd-peer"})"
                    : "{}";
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                (options_.end == PeerEnd::told ? "Connection: close\r\n" : "") + "\r\n" + body;
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (options_.end != PeerEnd::never) return drop(fd);
        }
    }

    void drop(int fd) {
        ::close(fd);
        open_.erase(fd);
        ++closed_;
    }

    PeerOptions options_;
    std::uint16_t port_ = 0;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> closed_{0};
    std::map<int, Connection> open_;  // the peer's thread only
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

std::string outcome(const Result<Json>& r) {
    return r ? r->dump() : r.error();
}

TEST(DaemonConnections, ProbesAndRequestsOfOneCommandAfterAnotherShareOneConnection) {
    KeepAlivePeer peer;
    const auto d = peer.descriptor();
    for (int command = 0; command < 3; ++command) {
        ASSERT_TRUE(ping_daemon(d));
        ASSERT_EQ(outcome(send_daemon_request(d, "GET", "/v1/chat/chats", std::nullopt)), "{}");
        ASSERT_EQ(outcome(send_daemon_request(d, "POST", "/v1/computer/requests/pending", {})),
                  "{}");
    }
    EXPECT_EQ(peer.requests().size(), 9u);
    EXPECT_EQ(peer.connections(), 1);
}

TEST(DaemonConnections, AConnectionTheServiceEndedIsNotUsedAgain) {
    // Closed as the answer said it would be, or closed after it without a word: a request other
    // than a GET is not asked twice, so none may go out over such a connection.
    for (auto end : {PeerEnd::told, PeerEnd::silently}) {
        KeepAlivePeer peer({.end = end});
        const auto d = peer.descriptor();
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(outcome(send_daemon_request(d, "POST", "/v1/chat/chats", {})), "{}") << i;
            for (int wait = 0; wait < 1000 && peer.closed() <= i; ++wait)
                std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(peer.connections(), 3);
        EXPECT_EQ(peer.requests().size(), 3u);
    }
}

TEST(DaemonConnections, ARequestThatMetAClosingConnectionIsAskedAgainOnlyWhenAGet) {
    // The service reads the second request of every connection and closes it unanswered, as
    // one whose idle time ran out just as the request came.
    {
        KeepAlivePeer peer({.cut_at = 2});
        const auto d = peer.descriptor();
        ASSERT_TRUE(ping_daemon(d));
        ASSERT_TRUE(ping_daemon(d));
        EXPECT_EQ(peer.connections(), 2);
        EXPECT_EQ(peer.requests(), (std::vector<std::string>{"1 GET /v1/runtime/ping HTTP/1.1",
                                                             "1 GET /v1/runtime/ping HTTP/1.1",
                                                             "2 GET /v1/runtime/ping HTTP/1.1"}));
    }
    {
        KeepAlivePeer peer({.cut_at = 2});
        const auto d = peer.descriptor();
        ASSERT_EQ(outcome(send_daemon_request(d, "POST", "/v1/chat/chats/c1/messages", {})), "{}");
        EXPECT_EQ(outcome(send_daemon_request(d, "POST", "/v1/chat/chats/c1/messages", {})),
                  "desktop_daemon_unavailable");
        EXPECT_EQ(peer.connections(), 1);
        EXPECT_EQ(peer.requests().size(), 2u);
    }
}

IdleConnections::Clock::time_point fake_now;
IdleConnections::Clock::time_point read_fake_now() {
    return fake_now;
}

sockaddr_in address(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// One end of a fresh socket pair, the other kept by the test as the "service".
struct Pair {
    UniqueFd ours, theirs;
    Pair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
        ours.reset(ends[0]);
        theirs.reset(ends[1]);
    }
};

TEST(IdleConnections, GivesTheNewestOpenQuietConnectionOfTheSameServiceWithinTheIdleTime) {
    IdleConnections idle(&read_fake_now);
    const std::string token(32, 'k');
    const auto kept = [&](Pair& p, std::uint16_t port = 43137,
                          const std::string& t = std::string(32, 'k')) {
        const int fd = p.ours.get();
        idle.keep(address(port), t, std::move(p.ours));
        return fd;
    };
    // Newest first; another port or token is another service.
    Pair older, newer, other_port, other_token;
    const int older_fd = kept(older), newer_fd = kept(newer);
    kept(other_port, 43138);
    kept(other_token, 43137, std::string(32, 'x'));
    EXPECT_EQ(idle.take(address(43137), token).get(), newer_fd);
    EXPECT_EQ(idle.take(address(43137), token).get(), older_fd);
    EXPECT_FALSE(idle.take(address(43137), token));
    EXPECT_EQ(idle.size(), 2u);

    // Kept past the idle time: closed, not given.
    Pair stale;
    kept(stale);
    fake_now += IdleConnections::kMaxIdle + std::chrono::milliseconds(1);
    EXPECT_FALSE(idle.take(address(43137), token));
    EXPECT_EQ(idle.size(), 0u);
    char byte;
    EXPECT_EQ(::recv(stale.theirs.get(), &byte, 1, MSG_DONTWAIT), 0) << "closed";

    // Closed by the service, or holding bytes nobody asked for: passed over for an older one.
    Pair quiet, ended, talking;
    const int quiet_fd = kept(quiet);
    kept(ended);
    kept(talking);
    ended.theirs.reset();
    ASSERT_EQ(::send(talking.theirs.get(), "x", 1, 0), 1);
    EXPECT_EQ(idle.take(address(43137), token).get(), quiet_fd);
    EXPECT_EQ(idle.size(), 0u);

    // At most kMaxKept: the oldest goes first.
    std::vector<Pair> many(IdleConnections::kMaxKept + 1);
    for (auto& p : many) kept(p);
    EXPECT_EQ(idle.size(), IdleConnections::kMaxKept);
    EXPECT_EQ(::recv(many.front().theirs.get(), &byte, 1, MSG_DONTWAIT), 0) << "the oldest closed";

    // A service asked to end gets every connection back.
    idle.close_all();
    EXPECT_EQ(idle.size(), 0u);
    EXPECT_EQ(::recv(many.back().theirs.get(), &byte, 1, MSG_DONTWAIT), 0) << "closed";
}

}  // namespace
}  // namespace yuvo

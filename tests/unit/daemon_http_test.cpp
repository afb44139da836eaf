// The boundary between "no answer" and "a broken answer" needs a peer that misbehaves at
// exact moments; a few lines of socket code serve that better than any service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "main/daemon/daemon_request.h"
#include "main/daemon/daemon_start.h"
#include "main/daemon/deadline_stream.h"

namespace yuvo {
namespace {

using namespace std::chrono_literals;

// An empty `bytes` still makes a step: the send of zero bytes succeeds, so {"", 700ms} just holds
// the connection open in silence.
struct Step {
    std::string bytes;
    std::chrono::milliseconds pause_before{0};
};

// Accepts one connection on an ephemeral loop-back port, reads the request head, plays the
// steps and closes. Gives up by itself after a few seconds.
class ScriptedPeer {
  public:
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reports. The
    // socket is listening before the thread starts, so a client may connect as soon as the
    // constructor returns; the connection waits in the backlog until serve() accepts it.
    explicit ScriptedPeer(std::vector<Step> steps, int accept_wait_ms = 3000)
        : accept_wait_ms_(accept_wait_ms) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
        // Started last, once fd_ and port_ are set. The steps live in the thread's own closure, so
        // the reference serve() takes stays valid until the thread ends.
        thread_ = std::thread([this, steps = std::move(steps)] { serve(steps); });
    }
    // The join must come before the close: serve() still polls and accepts on fd_ until it
    // returns, and a closed number could be reused by another socket of this process.
    ~ScriptedPeer() {
        finish();
        ::close(fd_);
    }
    // 0 when the client's socket had close-on-exec while connected, 1 when not.
    int client_socket_inheritable() {
        // Joined first, so the thread has stored its finding. The result is also -1 when no client
        // came or its socket was not found.
        finish();
        return client_inheritable_;
    }
    // What the client sent, as far as the peer read it (the head, and what came with it).
    std::string request() {
        // request_ is a plain string written by the peer's thread; the join is what makes reading
        // it here free of a race.
        finish();
        return request_;
    }
    // Waits for the peer to end; true when a client connected to it.
    bool finish() {
        // The joinable() check allows repeated calls: the accessors and the destructor all come
        // through here. It can block for the accept wait, the reads and all the pauses, so call it
        // after the client's request, not before.
        if (thread_.joinable()) thread_.join();
        return connected_;
    }
    // The instance id is the one the probe bodies in these tests carry, so a probe that fails does
    // so for the reason its test sets up. The token is a parameter because one test appends bad
    // bytes to it.
    RuntimeDescriptor descriptor(std::string token = std::string(32, 'k')) const {
        return {"yuvo.desktop.runtime.v1",
                "http://127.0.0.1:" + std::to_string(port_) + "/",
                std::move(token),
                "desktopd-peer",
                1,
                1};
    }

  private:
    void serve(const std::vector<Step>& steps) {
        pollfd p{fd_, POLLIN, 0};
        // When nobody connects in time, connected_ stays false, and that is what finish() reports.
        if (::poll(&p, 1, accept_wait_ms_) != 1) return;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        // Set on accept, before any byte is read, so a client that connects and sends nothing
        // counts as well.
        connected_ = true;
        // Looked up now, while the client still waits for its answer and holds its socket open;
        // after the steps it may have closed it.
        client_inheritable_ = client_end_inheritable(c);
        std::string head;
        char buf[4096];
        // The head may arrive in pieces, so the blank line is searched for in everything gathered
        // so far. Reading stops there: body bytes are kept only if they came in the same recv as
        // the end of the head.
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd q{c, POLLIN, 0};
            // The 3 seconds apply to each wait, not to the whole head. Running out ends the
            // reading only; the steps are still played.
            if (::poll(&q, 1, 3000) != 1) break;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        request_ = head;
        for (const auto& s : steps) {
            std::this_thread::sleep_for(s.pause_before);
            // A client that gave up at its limit has closed its end. MSG_NOSIGNAL turns that into
            // an error that ends the script, instead of a SIGPIPE that would kill the test
            // process.
            if (::send(c, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL) < 0) break;
        }
        ::close(c);
    }

    // Whether the client's end of connection `c` (same process) lacks close-on-exec, so a
    // child started now would inherit it. -1: not found.
    static int client_end_inheritable(int c) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // The peer's port of `c` is the local port of the client's socket, so that port identifies
        // the client's end among the descriptors of this process.
        if (::getpeername(c, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return -1;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            int fd = std::stoi(e.path().filename().string());
            sockaddr_in local{};
            socklen_t n = sizeof local;
            // The list also holds files, pipes and the iterator's own directory; getsockname fails
            // on these and they are skipped. Ports are compared in network byte order on both
            // sides, so neither needs converting.
            if (fd == c || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 ||
                local.sin_family != AF_INET || local.sin_port != peer.sin_port)
                continue;
            return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) ? 0 : 1;
        }
        return -1;
    }

    int accept_wait_ms_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> connected_{false};
    // Stays -1 until a client's socket was examined, so a test expecting 0 cannot pass without
    // one.
    std::atomic<int> client_inheritable_{-1};
    std::string request_;
    std::thread thread_;
};

// The default limit of 300 ms lies well under the 700 ms pauses in the scripts, so a paused step
// is surely late.
Result<Json> send_get(const RuntimeDescriptor& d, std::chrono::milliseconds limit = 300ms) {
    return send_daemon_request(d, "GET", service_path({"auth"}), std::nullopt, SendOptions{limit});
}

// The "ok: " prefix keeps a successful body from ever being equal to an error code.
std::string error_of(const Result<Json>& r) {
    return r ? "ok: " + r->dump() : r.error();
}

TEST(DaemonHttp, FailuresBeforeTheHeadersAreUnavailableAfterThemInvalid) {
    // The announced length of 10 is the nine characters of "[1,2,3,4]" and the newline after it.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string expected;
    };
    // The end of the final answer's headers divides the two errors. "[1," delivers 3 of 10 bytes
    // after them and is invalid; half a status line never gets that far and is unavailable. A 100
    // answer has complete headers too, but does not count.
    const Case cases[] = {
        {"silence past the limit", {{"", 700ms}}, "desktop_daemon_unavailable"},
        {"closed without a word", {}, "desktop_daemon_unavailable"},
        {"half a status line", {{"HTTP/1.1 20"}}, "desktop_daemon_unavailable"},
        {"headers in time, body too late",
         {{head}, {"[1,2,3,4]\n", 700ms}},
         "desktop_daemon_response_invalid"},
        {"body cut short", {{head + "[1,"}}, "desktop_daemon_response_invalid"},
        {"an interim answer is not the answer",
         {{"HTTP/1.1 100 Continue\r\n\r\n"}, {"", 700ms}},
         "desktop_daemon_unavailable"},
        {"interim, then a whole answer",
         {{"HTTP/1.1 100 Continue\r\n\r\n" + head + "[1,2,3,4]\n"}},
         "ok: [1,2,3,4]"},
    };
    for (const auto& c : cases) {
        // A fresh peer for each case, as one serves a single connection. Its destructor waits out
        // the remaining pauses.
        ScriptedPeer peer(c.steps);
        EXPECT_EQ(error_of(send_get(peer.descriptor())), c.expected) << c.what;
    }
}

TEST(DaemonHttp, TheClientsSocketIsNotInheritedByChildren) {
    ScriptedPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}});
    EXPECT_TRUE(send_get(peer.descriptor()));
    EXPECT_EQ(peer.client_socket_inheritable(), 0);
}

TEST(DaemonHttp, TheProbeAcceptsOnlyTheServiceAnsweringAsItself) {
    auto answer = [](int status, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) +
               " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string itself = R"({"schema":"yuvo.desktop.ipc.v2","instance_id":"desktopd-peer"})";
    struct Case {
        std::string reply;
        bool alive;
    };
    // Success statuses pass and 302 and 500 fail even with the right body. Member order and extra
    // members do not matter, but both schema and instance id must match in a top-level object. In
    // the last case the length includes the "x", so the body arrives whole and fails as JSON.
    const Case cases[] = {
        {answer(200, itself), true},
        {answer(201, R"({"instance_id":"desktopd-peer","x":1,"schema":"yuvo.desktop.ipc.v2"})"),
         true},
        {answer(500, itself), false},
        {answer(302, itself), false},
        {answer(200, R"({"schema":"yuvo.desktop.ipc.v2","instance_id":"desktopd-other"})"), false},
        {answer(200, R"({"schema":"yuvo.desktop.ipc.v1","instance_id":"desktopd-peer"})"), false},
        {answer(200, R"({"schema":"yuvo.desktop.ipc.v2"})"), false},
        {answer(200, R"([{"schema":"yuvo.desktop.ipc.v2","instance_id":"desktopd-peer"}])"), false},
        {answer(200, itself + "x"), false},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer({{c.reply}});
        EXPECT_EQ(ping_daemon(peer.descriptor()), c.alive) << c.reply;
    }
}

// Relies on port 1 of the loop-back address being unused on the machine. A refused connection
// gives the same error as a silent peer.
TEST(DaemonHttp, NothingListeningIsUnavailable) {
    RuntimeDescriptor d{
        "yuvo.desktop.runtime.v1", "http://127.0.0.1:1", std::string(32, 'k'), "desktopd-x", 1, 1};
    EXPECT_EQ(error_of(send_get(d)), "desktop_daemon_unavailable");
    EXPECT_FALSE(ping_daemon(d));
}

TEST(DaemonHttp, ATokenThatIsNoHeaderValueIsNeverSent) {
    const std::string body = R"({"schema":"yuvo.desktop.ipc.v2","instance_id":"desktopd-peer"})";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // The zero byte needs the constructor with a length: from a plain "\0" literal the string
    // would be empty and the token would stay valid.
    const std::vector<std::string> bad_tails = {"\r\nx-injected: 1", std::string("\0", 1), "\x01",
                                                "\x7f"};
    for (const auto& bad : bad_tails) {
        std::string token = std::string(32, 'k') + bad;
        // The peer would answer properly, so a request that slipped out would show as a success.
        // Since no client is expected, finish() waits out the whole accept time; 300 ms keeps each
        // round short.
        ScriptedPeer peer({{answer}}, 300);
        EXPECT_EQ(error_of(send_get(peer.descriptor(token))), "desktop_daemon_unavailable");
        EXPECT_FALSE(ping_daemon(peer.descriptor(token)));
        EXPECT_FALSE(peer.finish()) << "a request went out with a bad token";
    }
    // The same peer with a clean token is reached, so the checks above can fail.
    ScriptedPeer peer({{answer}}, 300);
    EXPECT_TRUE(ping_daemon(peer.descriptor()));
    EXPECT_TRUE(peer.finish());
}

TEST(DaemonHttp, APeerThatSendsAByteNowAndThenIsCutAtTheTotalLimit) {
    // One bracket, 38 blanks and one bracket make the announced 40 bytes, valid JSON once
    // complete.
    const std::string body = "[" + std::string(38, ' ') + "]";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n";
    // Each byte 40 ms after the last: far inside any limit per read, 1.6 s or more in all.
    auto drip = [](const std::string& bytes) {
        std::vector<Step> steps;
        for (char c : bytes) steps.push_back({std::string(1, c), 40ms});
        return steps;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({"the head drips", drip(head + body), "desktop_daemon_unavailable"});
    auto body_drips = drip(body);
    // The head goes first without a pause, so the headers are complete when time runs out and the
    // expected error changes to invalid.
    body_drips.insert(body_drips.begin(), Step{head});
    cases.push_back(
        {"the head at once, the body drips", body_drips, "desktop_daemon_response_invalid"});
    for (const auto& c : cases) {
        ScriptedPeer peer(c.steps);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(error_of(send_get(peer.descriptor(), 300ms)), c.expected) << c.what;
        const auto took = std::chrono::steady_clock::now() - started;
        // The upper bound stays below the 1.6 s the shortest drip takes, so a client that waited
        // for the whole answer would fail. Time is taken before the peer is destroyed, so its join
        // does not count.
        EXPECT_GE(took, 290ms) << c.what;
        EXPECT_LT(took, 1000ms) << c.what;
    }
}

// The time a stream reads; the tests move it.
DeadlineClock::time_point fake_now;
DeadlineClock::time_point read_fake_now() {
    return fake_now;
}

TEST(DeadlineStream, BytesThatKeepComingDoNotExtendTheLimit) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    fake_now = DeadlineClock::time_point{};
    // The stream gets the clock as a function, so adding to fake_now moves its time without
    // sleeping.
    DeadlineStream stream(ends[0], Deadline{fake_now + 20s, &read_fake_now});
    char byte = 0;
    // A byte every 7 seconds: each arrives long before any wait could end, yet the third
    // comes at 21 s, past the 20 s of the whole exchange.
    for (int i = 0; i < 3; ++i) {
        fake_now += 7s;
        ASSERT_EQ(::send(ends[1], "x", 1, 0), 1);
        // The reads happen at 7, 14 and 21 s. The third byte already lies in the socket, yet the
        // read must fail because the deadline is checked as well as the data.
        EXPECT_EQ(stream.read(&byte, 1), i < 2 ? 1 : -1) << "byte " << i;
    }
    // Nor do writes go out once the time is up.
    EXPECT_EQ(stream.write("GET", 3), -1);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(DeadlineStream, WaitingForBytesEndsAtTheDeadline) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    const auto started = DeadlineClock::now();
    DeadlineStream stream(ends[0], Deadline{started + 100ms});
    char byte = 0;
    // The other end stays open and sends nothing, so -1 can only come from the deadline. The
    // socket does not block, so the stream has to do the waiting itself; returning at once would
    // break the lower bound below.
    EXPECT_EQ(stream.read(&byte, 1), -1);
    EXPECT_GE(DeadlineClock::now() - started, 100ms);
    EXPECT_LT(DeadlineClock::now() - started, 1000ms);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(DaemonHttp, TheRequestGoesOutAsFormed) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
    // Bytes a URL encoder would touch: the path guard judged them as they stand.
    const ServicePath path =
        service_path({"chat", "search"}, {{"q", "a+b,c;d'e%20f"}, {"limit", "5"}});
    ScriptedPeer get_peer({{ok}});
    ASSERT_TRUE(send_daemon_request(get_peer.descriptor(), "GET", path, std::nullopt, {300ms}));
    const std::string get = get_peer.request();
    EXPECT_TRUE(get.starts_with("GET /v1/chat/search?q=a+b,c;d'e%20f&limit=5 HTTP/1.1\r\n")) << get;
    EXPECT_NE(get.find("\r\nx-yuvo-desktop-ipc: " + std::string(32, 'k') + "\r\n"),
              std::string::npos)
        << get;
    EXPECT_NE(get.find("\r\nConnection: close\r\n"), std::string::npos) << get;
    // A compressed answer would not be read: none is asked for.
    EXPECT_EQ(get.find("gzip"), std::string::npos) << get;
    // A GET without a body must not announce a type for one.
    EXPECT_EQ(get.find("Content-Type"), std::string::npos) << get;

    ScriptedPeer post_peer({{ok}});
    ASSERT_TRUE(send_daemon_request(post_peer.descriptor(), "POST", service_path({"chat", "chats"}),
                                    Json{{"title", "x"}}, {300ms}));
    const std::string post = post_peer.request();
    EXPECT_TRUE(post.starts_with("POST /v1/chat/chats HTTP/1.1\r\n")) << post;
    EXPECT_NE(post.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << post;
    // The peer stops reading once the head is whole, so this check needs the body to arrive
    // together with the end of the head.
    EXPECT_TRUE(post.ends_with("\r\n\r\n{\"title\":\"x\"}")) << post;
}

}  // namespace
}  // namespace yuvo

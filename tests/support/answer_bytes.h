// The loop-back client's reading of an answer (cpp-httplib's client under the exchange's own
// checks) over bytes given in pieces instead of a socket: what arrives in one read of the
// connection is one piece, and the end of the pieces is the peer closing its end.
#pragma once

#include <sys/eventfd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/daemon/http_exchange.h"

namespace yuvo::test {

struct AnswerOutcome {
    std::string error;  // empty when an answer was read
    long status = 0;
    std::string body;
    bool operator==(const AnswerOutcome&) const = default;
};

class PiecesStream final : public httplib::Stream {
  public:
    explicit PiecesStream(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        while (next_ < pieces_.size() && used_ == pieces_[next_].size()) {
            ++next_;
            used_ = 0;
        }
        if (next_ == pieces_.size()) return 0;
        const std::size_t n = std::min(size, pieces_[next_].size() - used_);
        std::memcpy(ptr, pieces_[next_].data() + used_, n);
        used_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
    using httplib::Stream::write;
    void get_remote_ip_and_port(std::string&, int&) const override {}
    void get_local_ip_and_port(std::string&, int&) const override {}
    socket_t socket() const override { return -1; }

  private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
    std::size_t used_ = 0;
};

class PiecesExchange final : public DaemonExchange {
  public:
    explicit PiecesExchange(std::vector<std::string> pieces)
        : DaemonExchange(loopback(), UniqueFd(),
                         Deadline{DeadlineClock::now() + std::chrono::hours(1)}),
          pieces_(std::move(pieces)) {}

  protected:
    // The library closes the "connection" when the exchange ends: a descriptor of its own.
    bool create_and_connect_socket(Socket& socket, httplib::Error&) override {
        socket.sock = ::eventfd(0, EFD_CLOEXEC);
        return socket.sock >= 0;
    }
    std::unique_ptr<httplib::Stream> open_stream(int) override {
        return std::make_unique<PiecesStream>(std::move(pieces_));
    }

  private:
    static sockaddr_in loopback() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(43137);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    std::vector<std::string> pieces_;
};

inline AnswerOutcome read_answer(std::vector<std::string> pieces) {
    PiecesExchange exchange(std::move(pieces));
    auto answer = exchange.run("GET", "/v1/auth", std::string(32, 'k'), std::nullopt);
    if (!answer) return {answer.error(), 0, ""};
    return {"", answer->status, std::move(answer->body)};
}

}  // namespace yuvo::test

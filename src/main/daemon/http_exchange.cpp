#include "main/daemon/http_exchange.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace yuvo {

namespace {

std::string ipv4_text(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The head of a final answer that the body can be framed by: the library reads any three
// digits as a status and takes the first Content-Length as it stands ("-1", "1e3"), so those
// are judged here, before any body is read.
bool is_final_head(const httplib::Response& response) {
    if (response.status < 200 || response.status > 999) return false;
    std::optional<std::string_view> length;
    const auto [first, last] = response.headers.equal_range("Content-Length");
    for (auto it = first; it != last; ++it) {
        const std::string_view value = it->second;
        if (value.empty() || value.size() > 18 ||
            !std::all_of(value.begin(), value.end(), is_digit))
            return false;
        if (length && std::stoull(std::string(*length)) != std::stoull(it->second)) return false;
        length = value;
    }
    return true;
}

// What the first Transfer-Encoding names, as the library decides whether to read chunks.
bool is_chunked(const httplib::Response& response) {
    const auto coding = response.headers.find("Transfer-Encoding");
    return coding != response.headers.end() && coding->second.size() == 7 &&
           std::equal(coding->second.begin(), coding->second.end(), "chunked",
                      [](char a, char b) { return (a | 0x20) == b; });
}

// Refuses to read once more than kMaxHeadBytes came before the head was accepted (the library
// keeps every header line it reads, however many there are), and shows a chunked body's bytes
// to the chunk check.
class AnswerStream final : public httplib::Stream {
  public:
    AnswerStream(httplib::Stream& inner, const bool& head_read, std::optional<ChunkCheck>& chunks)
        : inner_(inner), head_read_(head_read), chunks_(chunks) {}

    bool is_readable() const override { return inner_.is_readable(); }
    bool is_writable() const override { return inner_.is_writable(); }
    ssize_t read(char* ptr, size_t size) override {
        if (!head_read_) {
            if (taken_ >= DaemonExchange::kMaxHeadBytes) return -1;
            size = std::min(size, DaemonExchange::kMaxHeadBytes - taken_);
        }
        const ssize_t n = inner_.read(ptr, size);
        if (n <= 0) return n;
        taken_ += static_cast<std::size_t>(n);
        if (head_read_ && chunks_) chunks_->take(ptr, static_cast<std::size_t>(n));
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override { return inner_.write(ptr, size); }
    using httplib::Stream::write;
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        inner_.get_remote_ip_and_port(ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        inner_.get_local_ip_and_port(ip, port);
    }
    socket_t socket() const override { return inner_.socket(); }

  private:
    httplib::Stream& inner_;
    const bool& head_read_;
    std::optional<ChunkCheck>& chunks_;
    std::size_t taken_ = 0;
};

}  // namespace

DaemonExchange::DaemonExchange(const sockaddr_in& address, UniqueFd socket, Deadline deadline)
    : httplib::ClientImpl(ipv4_text(address), ntohs(address.sin_port)),
      address_(address),
      socket_(std::move(socket)),
      deadline_(deadline) {
    // One exchange per connection ("Connection: close"), redirects never followed, the target
    // sent as the caller's path guard judged it, the body taken as it comes. The transport
    // bounds every wait (no proxy: the connection is made here, to the address given).
    set_keep_alive(false);
    set_follow_location(false);
    set_url_encode(false);
    set_compress(false);
    set_decompress(false);
}

bool DaemonExchange::create_and_connect_socket(Socket& socket, httplib::Error& error) {
    if (!socket_ || !connect_by(socket_.get(), address_, deadline_)) {
        error = httplib::Error::Connection;
        return false;
    }
    socket.sock = socket_.release();
    return true;
}

std::unique_ptr<httplib::Stream> DaemonExchange::open_stream(int fd) {
    return std::make_unique<DeadlineStream>(fd, deadline_);
}

bool DaemonExchange::process_socket(const Socket& socket,
                                    std::function<bool(httplib::Stream& strm)> callback) {
    auto stream = open_stream(socket.sock);
    AnswerStream answer(*stream, head_read_, chunks_);
    return callback(answer);
}

Result<DaemonHttpAnswer> DaemonExchange::run(std::string_view method, const std::string& target,
                                             std::string_view token,
                                             const std::optional<std::string>& json_body) {
    httplib::Request request;
    request.method = std::string(method);
    request.path = target;
    request.headers.emplace("x-yuvo-desktop-ipc", std::string(token));
    if (json_body) {
        request.headers.emplace("Content-Type", "application/json");
        request.body = *json_body;
    }
    // Called once the final answer's head is read, before its body; not for a 204, whose
    // exchange ends with its head.
    request.response_handler = [this](const httplib::Response& response) {
        head_read_ = is_final_head(response);
        if (head_read_ && is_chunked(response)) chunks_.emplace();
        return head_read_;
    };
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    if (send(request, response, error)) {
        if (!is_final_head(response)) return fail("desktop_daemon_unavailable");
        if (chunks_ && !chunks_->whole()) return fail("desktop_daemon_response_invalid");
        return DaemonHttpAnswer{response.status, std::move(response.body)};
    }
    return fail(head_read_ ? "desktop_daemon_response_invalid" : "desktop_daemon_unavailable");
}

}  // namespace yuvo

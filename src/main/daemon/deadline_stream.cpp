/*
 * Moves bytes over one non-blocking socket so that connecting, sending and receiving share one end
 * time. Written bytes gather in out_ until a read, or enough of them, makes flush() send them;
 * received bytes land in in_ and are handed out from in_begin_ up to in_end_. Sends and receives
 * are tried first, and poll() waits only when the socket would block.
 */
#include "main/daemon/deadline_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace yuvo {

namespace {

// Held writes go out once they reach this much, even before the first read.
constexpr std::size_t kHeldWrites = 64 * 1024;

bool wait_until(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out again each round, so a signal does not restart the full
        // wait.
        const int n = ::poll(&p, 1, deadline.left_ms());
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

}  // namespace

int Deadline::left_ms() const {
    const auto left = at - now();
    if (left <= DeadlineClock::duration::zero()) return 0;
    // Rounding down would turn the last 0.4 ms into 0, and poll() would give up before the
    // deadline.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool connect_by(int fd, const sockaddr_in& address, const Deadline& deadline) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    // A connect cut short by a signal carries on in the background, so it is waited for, not
    // called again.
    if (errno != EINPROGRESS && errno != EINTR) return false;
    if (!wait_until(fd, POLLOUT, deadline)) return false;
    // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t len = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

bool DeadlineStream::wait_for(short events) const {
    return wait_until(fd_, events, deadline_);
}

bool DeadlineStream::is_readable() const {
    // Buffered bytes have left the kernel, so poll() alone would miss them.
    return in_begin_ < in_end_ || wait_for(POLLIN);
}

bool DeadlineStream::is_writable() const {
    return !deadline_.passed();
}

bool DeadlineStream::flush() {
    std::size_t sent = 0;
    while (sent < out_.size()) {
        // Checked before every send, so that a peer which keeps taking bytes slowly is cut too.
        if (deadline_.passed()) return false;
        const ssize_t n =
            ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(POLLOUT)) return false;
        } else {
            return false;
        }
    }
    out_.clear();
    return true;
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
    if (deadline_.passed()) return -1;
    out_.append(ptr, size);
    if (out_.size() >= kHeldWrites && !flush()) return -1;
    // Success may mean held, not sent: a send error can surface in a later write or read.
    return static_cast<ssize_t>(size);
}

ssize_t DeadlineStream::read(char* ptr, size_t size) {
    // The peer cannot answer a request that is still held here.
    if (!out_.empty() && !flush()) return -1;
    if (in_begin_ == in_end_) {
        for (;;) {
            // Checked before every receive: bytes that keep coming do not extend the limit.
            if (deadline_.passed()) return -1;
            const ssize_t n = ::recv(fd_, in_.data(), in_.size(), MSG_DONTWAIT);
            if (n > 0) {
                in_begin_ = 0;
                in_end_ = static_cast<std::size_t>(n);
                break;
            }
            if (n == 0) return 0;  // the peer closed its end
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(POLLIN)) return -1;
        }
    }
    // With 100 bytes buffered and a size of 1, one byte is copied and 99 stay for later reads
    // without a system call.
    const std::size_t n = std::min(size, in_end_ - in_begin_);
    std::memcpy(ptr, in_.data() + in_begin_, n);
    in_begin_ += n;
    return static_cast<ssize_t>(n);
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip.clear();
    port = 0;
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
    ip.clear();
    port = 0;
}

}  // namespace yuvo

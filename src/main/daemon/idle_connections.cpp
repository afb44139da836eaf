#include "main/daemon/idle_connections.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace yuvo {

namespace {

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Open and quiet: nothing to read. A service that closed the connection makes it readable
// (the end of its stream), and one that sent bytes nobody asked for has broken the exchange
// that the bytes would be read into.
bool quiet(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

}  // namespace

void IdleConnections::drop_stale(Clock::time_point now) {
    std::erase_if(kept_, [&](const Kept& k) { return now - k.since > kMaxIdle; });
}

UniqueFd IdleConnections::take(const sockaddr_in& address, std::string_view token) {
    std::lock_guard lock(mutex_);
    drop_stale(now_());
    for (std::size_t i = kept_.size(); i-- > 0;) {
        if (!same_address(kept_[i].address, address) || kept_[i].token != token) continue;
        UniqueFd connection = std::move(kept_[i].connection);
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
        if (quiet(connection.get())) return connection;
    }
    return {};
}

void IdleConnections::keep(const sockaddr_in& address, std::string_view token,
                           UniqueFd connection) {
    if (!connection) return;
    std::lock_guard lock(mutex_);
    const auto now = now_();
    drop_stale(now);
    if (kept_.size() >= kMaxKept) kept_.erase(kept_.begin());
    kept_.push_back({address, std::string(token), std::move(connection), now});
}

void IdleConnections::close_all() {
    std::lock_guard lock(mutex_);
    kept_.clear();
}

std::size_t IdleConnections::size() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

IdleConnections& idle_daemon_connections() {
    // Never destroyed: a worker may still finish an exchange while the process exits.
    static auto* connections = new IdleConnections();
    return *connections;
}

}  // namespace yuvo

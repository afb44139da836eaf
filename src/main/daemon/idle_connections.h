// The loop-back connections to the local service that stay open from one exchange to the next.
// Every command sends the service its probe and then its request, and the main window's polls
// send a few commands a second; over a new connection each, connecting, accepting and handing
// the connection to a thread at both ends was most of what a command cost. A connection whose
// answer was read whole and let it stay open is kept here, and the next exchange with the same
// service (address and token) takes it, newest first.
//
// Any thread: the lock is held only for the list operation and the closing of stale entries.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace yuvo {

class IdleConnections {
  public:
    using Clock = std::chrono::steady_clock;

    // A service closes a connection it has not heard from for a while (five seconds is a
    // common choice). One kept far below that is almost never closed just as a request goes
    // out over it, which for a request other than a GET would end in an error: such a request
    // is never sent twice, since the service may have acted on it.
    static constexpr std::chrono::milliseconds kMaxIdle{2000};
    // About what the page has in flight at once; each one kept also holds a thread of a
    // service that serves a connection per thread.
    static constexpr std::size_t kMaxKept = 4;

    explicit IdleConnections(Clock::time_point (*now)() = &Clock::now) : now_(now) {}

    // The newest connection kept for this service that is still open and quiet (the service
    // has neither closed it nor sent anything unasked), or none. Entries kept longer than
    // kMaxIdle are closed on the way.
    UniqueFd take(const sockaddr_in& address, std::string_view token);
    // Keeps `connection` for the next exchange with this service; the oldest entry is closed
    // when kMaxKept are kept already.
    void keep(const sockaddr_in& address, std::string_view token, UniqueFd connection);
    // Closes every kept connection: a service asked to end would otherwise wait for the ones
    // this client holds open.
    void close_all();
    std::size_t size() const;

  private:
    struct Kept {
        sockaddr_in address;
        std::string token;
        UniqueFd connection;
        Clock::time_point since;
    };
    // With the lock held.
    void drop_stale(Clock::time_point now);

    Clock::time_point (*now_)();
    mutable std::mutex mutex_;
    std::vector<Kept> kept_;  // oldest first
};

// The connections of this process's loop-back client.
IdleConnections& idle_daemon_connections();

}  // namespace yuvo

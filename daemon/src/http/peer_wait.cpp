/*
 * Holds a request for a given time but ends early when the client disconnects or the server stops.
 * wait_while_connected looks up the request's socket once, then alternates between checking the
 * stop flag and the deadline and waiting a short slice on that socket.
 */
#include "http/peer_wait.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "http/endpoint.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSlice = std::chrono::milliseconds(100);

bool is_port(const sockaddr_in& address, int port) {
    return address.sin_family == AF_INET && ntohs(address.sin_port) == port;
}

}  // namespace

// Handles IPv4 only; any other address text gives -1.
int find_connection(const std::string& peer_addr, int peer_port) {
    in_addr wanted{};
    if (::inet_pton(AF_INET, peer_addr.c_str(), &wanted) != 1) return -1;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers.
        if (end == entry->d_name || *end != '\0') continue;
        sockaddr_in local{}, peer{};
        socklen_t local_len = sizeof local, peer_len = sizeof peer;
        // Fails for descriptors that are not sockets, which drops ordinary files and pipes.
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) !=
                0 ||
            !is_port(local, kPort))
            continue;
        // A listening socket shares the local port but has no peer, so it is dropped here.
        if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) !=
                0 ||
            !is_port(peer, peer_port) || peer.sin_addr.s_addr != wanted.s_addr)
            continue;
        found = static_cast<int>(fd);
        break;
    }
    ::closedir(dir);
    return found;
}

// Only the peer's close is asked for, so data the peer sends early cannot wake us in a loop.
bool peer_closed_within(int fd, std::chrono::milliseconds slice) {
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, static_cast<int>(slice.count())) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

WaitEnd wait_while_connected(const std::string& peer_addr, int peer_port,
                             std::chrono::milliseconds limit, const std::atomic<bool>& stopping) {
    const auto deadline = Clock::now() + limit;
    // The socket is ours until this handler returns, so its number stays valid meanwhile.
    const int fd = find_connection(peer_addr, peer_port);
    for (;;) {
        if (stopping.load()) return WaitEnd::stopping;
        // Rounded up, so 0.4 ms left still waits 1 ms and the wait does not end before the
        // deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) return WaitEnd::elapsed;
        // Short slices let the stop flag be seen soon: a 250 ms limit is waited as about 100, 100
        // and 50.
        auto slice = std::min(left, kSlice);
        // Without a socket the peer's close cannot be seen, so only the deadline or the stop flag
        // ends the wait.
        if (fd < 0) {
            std::this_thread::sleep_for(slice);
        } else if (peer_closed_within(fd, slice)) {
            return WaitEnd::peer_gone;
        }
    }
}

}  // namespace standin

// Waiting inside a request without holding a thread after the client has gone. The HTTP
// library does not hand its connection to the handler, so the connection is found by its
// peer address among our own sockets and watched for the peer's close.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace standin {

enum class WaitEnd { elapsed, peer_gone, stopping };

// Our socket connected to that peer; -1 when there is none.
int find_connection(const std::string& peer_addr, int peer_port);

// Waits up to `slice` for the peer to close the connection on `fd`.
bool peer_closed_within(int fd, std::chrono::milliseconds slice);

WaitEnd wait_while_connected(const std::string& peer_addr, int peer_port,
                             std::chrono::milliseconds limit, const std::atomic<bool>& stopping);

}  // namespace standin

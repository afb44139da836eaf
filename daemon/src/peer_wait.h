// Waiting inside a request without holding a thread after the client has gone. The HTTP
// library does not hand its connection to the handler, so the connection is found by its
// peer address among our own sockets and watched for the peer's close.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace standin {

enum class WaitEnd { elapsed, peer_gone, stopping };

WaitEnd wait_while_connected(const std::string& peer_addr, int peer_port,
                             std::chrono::milliseconds limit, const std::atomic<bool>& stopping);

}  // namespace standin

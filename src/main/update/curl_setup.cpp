/*
 * Prepares libcurl for the process and opens its sockets.
 */
#include "main/update/curl_setup.h"

#include <sys/socket.h>

namespace yuvo {

void init_curl_once() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

curl_socket_t open_socket_cloexec(void*, curlsocktype, curl_sockaddr* address) {
    // Setting the flag at creation leaves no moment in which a concurrent fork and exec could
    // inherit the socket.
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace yuvo

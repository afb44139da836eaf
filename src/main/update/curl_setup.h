// What every libcurl handle of the client needs before its first transfer.
#pragma once

#include <curl/curl.h>

namespace yuvo {

// curl_global_init once per process; it must not race other threads' first handles.
void init_curl_once();

// CURLOPT_OPENSOCKETFUNCTION: sockets close-on-exec, so a socket never leaks into a child
// (the sidecar, a relaunched client) and keeps a finished connection half-open.
curl_socket_t open_socket_cloexec(void* user, curlsocktype purpose, curl_sockaddr* address);

}  // namespace yuvo

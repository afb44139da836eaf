// The client's former hand-written HTTP/1.1 client over a socket: the road the library client
// replaced, kept in the benchmark alone so that both can be timed side by side. The product
// never links it.
#pragma once

#include "common/result.h"
#include "main/daemon/http_client.h"

namespace yuvo::bench {

// One exchange on a new connection with the product client's settings and error codes.
Result<DaemonHttpAnswer> handwritten_http(const DaemonHttpRequest& request);

}  // namespace yuvo::bench

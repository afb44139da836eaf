// The road of a command that the local service answers (descriptor read, probe over a new
// connection, the request over another, the answer mapped as the client maps it) over two
// other HTTP clients: the hand-written one the client had before cpp-httplib's, and libcurl's.
// The benchmark sets them beside the client's own, which the command bodies use.
#pragma once

#include <string>

#include "common/json.h"
#include "common/result.h"

namespace yuvo::bench {

// Both keep the client's settings: plain HTTP only, no proxy, no redirects, a limit of 20 s,
// the token header, the body read whole and read as JSON before its status is looked at.
Result<Json> handwritten_get(const std::string& path);
Result<Json> curl_get(const std::string& path);

}  // namespace yuvo::bench

// Fetching the manifest and the package: https only, also after a redirect (at most five),
// server certificates checked against the system's store, one total time limit, and a cap on
// the bytes held: a larger announced length is refused before the body, a longer body stops
// at the cap.
//
// Blocking; call it from a worker thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "common/result.h"

namespace yuvo {

struct HttpsGet {
    std::string url;
    std::string accept;  // value of the Accept header; none when empty
    std::chrono::milliseconds time_limit{30'000};
    std::size_t max_bytes = 0;
    std::optional<std::string> extra_ca_file;  // trusted besides the system's store
};

struct HttpsAnswer {
    long status = 0;
    std::string body;
};

// Failures, for the caller to map to its own code; never shown as they are.
inline constexpr const char* kFetchClientFailed = "fetch.client";  // the handle could not be set up
inline constexpr const char* kFetchTooLarge = "fetch.too_large";
inline constexpr const char* kFetchTransferFailed = "fetch.transfer";  // connection, certificate,
                                                                       // time limit, short body
Result<HttpsAnswer> https_get(const HttpsGet& request);

}  // namespace yuvo

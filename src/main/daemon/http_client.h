// The loop-back HTTP client through which the probe and every request reach the local
// service: a new client per exchange, no proxy of any kind, redirects never followed, and
// one total time limit from connecting to the last byte of the body. The HTTP itself is
// cpp-httplib's client (main/daemon/http_exchange.h).
//
// Blocking; call it from a worker thread, never from the main loop.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace yuvo {

inline constexpr std::chrono::milliseconds kDaemonClientLimit{20'000};

// One client is one exchange: its own socket, so its own connection. It never goes through a
// proxy and never follows a redirect (it speaks only plain HTTP to the address it is given).
class DaemonHttpClient {
  public:
    DaemonHttpClient(UniqueFd socket, std::chrono::milliseconds limit)
        : socket_(std::move(socket)), limit_(limit) {}

    // The socket of the one exchange; empty once taken.
    UniqueFd take_socket() { return std::move(socket_); }
    std::chrono::milliseconds limit() const { return limit_; }

  private:
    UniqueFd socket_;
    std::chrono::milliseconds limit_;
};

// A new client with the settings above and a total limit of 20 seconds.
// Error: "desktop_http_client_failed".
Result<DaemonHttpClient> build_daemon_http_client();

struct DaemonHttpRequest {
    std::string_view method;               // "GET", "POST" or "PATCH"; the caller has checked it
    std::string url;                       // sent as given: no dot segments removed
    std::string_view token;                // value of the header "x-yuvo-desktop-ipc"
    std::optional<std::string> json_body;  // sent with the content type "application/json"
    std::optional<std::chrono::milliseconds> time_limit;  // replaces the client's limit
};

struct DaemonHttpAnswer {
    long status = 0;
    std::string body;  // read whole
};

// True when `value` may stand as an HTTP header value: no control byte but the tab.
bool is_valid_header_value(std::string_view value);

// Sends one request over `client` and reads the whole answer; the client is spent either way.
// The URL must be "http://" with an IPv4 address, an optional port and a target of visible
// ASCII characters.
// "desktop_daemon_unavailable": the request could not be formed or no status line and
// headers came back; "desktop_daemon_response_invalid": the body could not be read whole.
Result<DaemonHttpAnswer> perform_daemon_http(DaemonHttpClient& client,
                                             const DaemonHttpRequest& request);

// Levels of arrays and objects an answer may nest.
inline constexpr int kMaxAnswerDepth = 512;

// The answer's body as one JSON value, white space around it allowed; nullopt for anything
// else (a byte-order mark included) and for a value nested deeper than kMaxAnswerDepth.
std::optional<Json> parse_answer_json(std::string_view body);

}  // namespace yuvo

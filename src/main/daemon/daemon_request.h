// The one routine through which commands reach the local service: a method, a path that
// `service_path` built and an optional JSON body in; the service's JSON value or one error
// string out.
//
// Blocking (the service may be started first); call it from a worker thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/daemon/http_client.h"
#include "main/daemon/request_limit.h"
#include "main/daemon/runtime_descriptor.h"
#include "main/daemon/service_path.h"

namespace yuvo {

// The path guard: begins with "/v1/", holds no "//" and no backslash anywhere (query
// included), and no dot segment ("." or ".." or a percent-encoded spelling of them) before
// the query, since a URL parser on either side would resolve it away from the path that
// the caller checked. Error: "desktop_daemon_path_denied".
Result<void> check_daemon_path(std::string_view path);

struct SendOptions {
    // Replaces the client's own 20 seconds (the Standard class) with a limit of its own, for
    // the requests made outside any command (the shutdown's two seconds).
    std::optional<std::chrono::milliseconds> client_limit;
    // The class the command's row gives: Mcp and Long replace the client's own limit.
    Limit limit = Limit::Standard;
    // For a command that hands the answer to its page unchanged: a 2xx body that is plain
    // JSON text (is_plain_json_text) comes back as a verbatim value (common/verbatim_json.h).
    bool pass_on = false;
};

// Sends one request to the service that `descriptor` names and maps its answer. No path
// guard, no probe, no start. "GET" sends no body; "POST" and "PATCH" send `body` as JSON,
// "{}" when there is none.
Result<Json> send_daemon_request(const RuntimeDescriptor& descriptor, std::string_view method,
                                 const ServicePath& path, const std::optional<Json>& body,
                                 const SendOptions& options = {});

// The service's answer as the command's value: a 2xx status gives the body's JSON value,
// any other status the body's "detail" text when it has one, else
// "desktop_daemon_request_failed". A body that is not one JSON value is
// "desktop_daemon_response_invalid" whatever the status. `pass_on`: as in SendOptions.
Result<Json> map_daemon_answer(const DaemonHttpAnswer& answer, bool pass_on = false);

// Path guard, then ensure_daemon, then send_daemon_request.
Result<Json> daemon_request(App& app, std::string_view method, const ServicePath& path,
                            std::optional<Json> body = std::nullopt,
                            const SendOptions& options = {});

}  // namespace yuvo

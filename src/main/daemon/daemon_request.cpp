/*
 * Carries a command's request to the local service and turns the answer into a JSON value or one
 * error string. daemon_request checks the path, finds or starts the service and passes its
 * descriptor to send_daemon_request. That one builds the HTTP request, picks the time limit and
 * performs the call, and map_daemon_answer interprets status and body. A failure at any step
 * returns at once, so later steps do not run.
 */
#include "main/daemon/daemon_request.h"

#include <array>
#include <cctype>

#include "common/json_check.h"
#include "common/verbatim_json.h"
#include "main/daemon/daemon_start.h"
#include "main/daemon/http_client.h"

namespace yuvo {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast matters for bytes above 127: where char is signed they would reach tolower as
        // negative values, which is undefined.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The dot segments of the URL Standard, which treats "%2e" like ".".
bool is_dot_segment(std::string_view segment) {
    // Lower case is enough here, since the comparison ignores case and so covers "%2E" too.
    static constexpr std::array<std::string_view, 6> kDots = {".",    "%2e",  "..",
                                                              ".%2e", "%2e.", "%2e%2e"};
    for (auto dot : kDots) {
        if (equals_ignoring_case(segment, dot)) return true;
    }
    return false;
}

bool has_dot_segment(std::string_view path) {
    // Drops the query, where dots are ordinary text. Without a "?" find gives npos and substr
    // keeps the whole path.
    path = path.substr(0, path.find('?'));
    std::size_t start = 0;
    // For "/v1/.." the segments are "", "v1" and "..", and the last one matches. The start moves
    // one past each slash, and past the end after the final segment, which ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (is_dot_segment(path.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

Result<void> check_daemon_path(std::string_view path) {
    const auto denied = [] { return fail("desktop_daemon_path_denied"); };
    if (!path.starts_with("/v1/")) return denied();
    if (path.find("//") != std::string_view::npos) return denied();
    if (path.find('\\') != std::string_view::npos) return denied();
    if (has_dot_segment(path)) return denied();
    return {};
}

Result<Json> send_daemon_request(const RuntimeDescriptor& descriptor, std::string_view method,
                                 const ServicePath& path, const std::optional<Json>& body,
                                 const SendOptions& options) {
    auto client = build_daemon_http_client();
    if (!client) return fail(client.error());

    DaemonHttpRequest request{method, daemon_address(descriptor, path.text()),
                              descriptor.ipc_token};
    // Tested before anything is sent; the comparison is case-sensitive, so "get" is denied.
    if (method != "GET" && method != "POST" && method != "PATCH")
        return fail("desktop_method_denied");
    // A body given with GET is ignored.
    if (method != "GET") {
        try {
            request.json_body = body ? body->dump() : std::string("{}");
        } catch (const Json::exception&) {
            // Text that is not UTF-8 cannot be written as JSON: the request cannot be formed.
            return fail("desktop_daemon_unavailable");
        }
    }
    // A class other than Standard wins over client_limit. With Standard and no client_limit the
    // request keeps the limit it was built with.
    if (options.limit != Limit::Standard) {
        request.time_limit = limit_seconds(options.limit);
    } else if (options.client_limit) {
        request.time_limit = *options.client_limit;
    }

    auto answer = perform_daemon_http(*client, request);
    if (!answer) return fail(answer.error());
    return map_daemon_answer(*answer, options.pass_on);
}

Result<Json> map_daemon_answer(const DaemonHttpAnswer& answer, bool pass_on) {
    const bool success = answer.status >= 200 && answer.status <= 299;
    // The page reads the text itself: reading it here only to write the same value out again
    // cost more than the rest of the client's part of a large answer. A byte-order mark is
    // no JSON; the full read below refuses it.
    if (pass_on && success && !answer.body.starts_with("\xEF\xBB\xBF") &&
        is_plain_json_text(answer.body, kMaxAnswerDepth))
        return verbatim_json(answer.body);
    // Parsed before the status is considered: a 502 with an HTML page gives the invalid-response
    // error, not the request-failed one.
    auto value = parse_answer_json(answer.body);
    if (!value) return fail("desktop_daemon_response_invalid");
    if (success) return std::move(*value);
    if (value->is_object()) {
        auto detail = value->find("detail");
        // A "detail" that is not a string, such as a list of errors, is passed over and the
        // general error below is used.
        if (detail != value->end() && detail->is_string()) return fail(detail->get<std::string>());
    }
    return fail("desktop_daemon_request_failed");
}

Result<Json> daemon_request(App& app, std::string_view method, const ServicePath& path,
                            std::optional<Json> body, const SendOptions& options) {
    // Comes before ensure_daemon, so a denied path never causes the service to be started.
    if (auto guard = check_daemon_path(path.text()); !guard) return fail(guard.error());
    auto descriptor = ensure_daemon(app);
    if (!descriptor) return fail(descriptor.error());
    return send_daemon_request(*descriptor, method, path, body, options);
}

}  // namespace yuvo

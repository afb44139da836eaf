// The run stream over HTTP: the ticket in the URL instead of the token header, the
// server-sent events answer held open on its connection's own thread, and CORS for the
// client's own page origin alone. A call's voice stream (duplex/duplex_stream_http.h) is
// served the same way.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "ground/answer.h"
#include "world/world.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace standin {

inline constexpr std::string_view kOwnPageOrigin = "yuvoai://localhost";

// The run of a stream path "/v1/chat/runs/{run}/stream"; nullopt for any other path.
std::optional<std::string> stream_run(std::string_view path);

// The "ticket" of the request's query, which stands in for the token header on a stream.
std::optional<std::string> stream_ticket(const httplib::Request& req);

// Lets the own page read the answer; any other origin gets nothing it could use.
void allow_own_origin(const httplib::Request& req, httplib::Response& res);

// Spends the ticket of the request's query and sets `res` up to stream the run; the refusal
// to answer instead when the ticket is missing, used, expired or for another run.
std::optional<Answer> serve_stream(World& world, const std::string& run_id,
                                   const httplib::Request& req, httplib::Response& res,
                                   const std::atomic<bool>& stopping);

}  // namespace standin

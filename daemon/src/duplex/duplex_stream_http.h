// A call's voice stream over HTTP: like the run stream, its ticket in the URL stands in for
// the token header, and only the own page's origin may read it. Opening it opens the session.
#pragma once

#include "duplex/duplex_scripts.h"
#include "http/stream_http.h"

namespace standin {

// The chat of a stream path "/v1/chat/chats/{chat}/omni/duplex/stream"; nullopt otherwise.
std::optional<std::string> duplex_stream_chat(std::string_view path);

// Spends the request's ticket, opens the session and sets `res` up to stream it; the refusal
// to answer instead when the ticket is missing, used, expired or for another chat.
std::optional<Answer> serve_duplex_stream(World& world, const std::string& chat_id,
                                          const DuplexScripts* scripts, const httplib::Request& req,
                                          httplib::Response& res,
                                          const std::atomic<bool>& stopping);

}  // namespace standin

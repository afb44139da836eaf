// The time-limit class that a request's path calls for, written from the rules the client
// must follow rather than from the rows, so that a row that names the wrong class disagrees
// with it. The first rule that holds decides; the path is the whole text, query included.
#pragma once

#include <string_view>

#include "main/daemon/request_limit.h"

namespace yuvo::service_test {

inline Limit limit_for_path(std::string_view path) {
    if (path.starts_with("/v1/mcp/")) return Limit::Mcp;
    if (path.find("/omni/duplex/") != std::string_view::npos) return Limit::Long;
    if (path.ends_with("/omni/voice") || path.ends_with("/voice/transcribe") ||
        path.ends_with("/execution-settings"))
        return Limit::Long;
    if (path == "/v1/computer/call/start" || path == "/v1/computer/start") return Limit::Long;
    // The service copies an upload of up to 512 MiB, or writes a saved artifact, before it
    // answers: cut off at 20 s it would still finish, and a retry would make a second copy.
    if (path.starts_with("/v1/chat/chats/") &&
        (path.ends_with("/attachments/path") || path.ends_with("/attachments/clipboard") ||
         path.ends_with("/save-path")))
        return Limit::Long;
    return Limit::Standard;
}

}  // namespace yuvo::service_test

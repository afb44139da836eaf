// The three total time limits a request to the local service can have. The command that
// makes the request names its class; nothing derives it from the path afterwards.
#pragma once

#include <chrono>

namespace yuvo {

enum class Limit {
    Standard,  // 20 s, the client's own limit
    Mcp,       // 60 s: everything under "/v1/mcp/"
    Long,      // 650 s: voice, duplex, transcription, execution settings, screen-control
               // starts, and the copies of uploads and saved artifacts
};

constexpr std::chrono::seconds limit_seconds(Limit limit) {
    switch (limit) {
        case Limit::Mcp:
            return std::chrono::seconds(60);
        case Limit::Long:
            return std::chrono::seconds(650);
        case Limit::Standard:
            break;
    }
    return std::chrono::seconds(20);
}

}  // namespace yuvo

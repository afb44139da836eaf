// The runtime descriptor: the file in which the local service says where it listens and
// which token it expects. The service writes it; the client only reads it, afresh at every
// use, and keeps nothing of it between two reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "context/build_config.h"

namespace yuvo {

struct RuntimeDescriptor {
    std::string schema;
    std::string origin;  // as read, a trailing "/" included
    std::string ipc_token;
    std::string instance_id;
    std::uint32_t pid = 0;
    std::uint64_t started_ms = 0;
};

inline constexpr std::string_view kRuntimeSchema = "yuvo.desktop.runtime.v1";
inline constexpr std::string_view kDaemonOrigin = config::kServiceOrigin;

// The folder the descriptor lives in: "$LOCALAPPDATA/YuvoAI/Desktop/runtime", where the
// variable LOCALAPPDATA stands in for the Windows folder when set, else $XDG_DATA_HOME, else
// $HOME/.local/share (an empty variable counts as unset). None of them, or a value that is
// not UTF-8: "desktop_runtime_dir_unavailable". The local service applies the same rule.
Result<std::string> runtime_dir();

// Checks the text of a descriptor file against every rule of the record and the origin.
// Codes: "desktop_runtime_descriptor_invalid", "desktop_daemon_origin_denied".
Result<RuntimeDescriptor> parse_runtime_descriptor(std::string_view text);

// Reads and checks "runtime-v1.json" in runtime_dir(). Any thread; nothing is locked.
// Codes: "desktop_runtime_dir_unavailable", "desktop_runtime_descriptor_missing",
// "desktop_runtime_descriptor_unreadable" and those of parse_runtime_descriptor.
Result<RuntimeDescriptor> read_runtime_descriptor();

// Every address the client sends to the service: the origin with all trailing "/" removed,
// followed by the path.
std::string daemon_address(const RuntimeDescriptor& descriptor, std::string_view path);

// Lets the service's process bring its own windows to the front during screen control.
// Reads the descriptor only (no probe, no start) and never fails towards its caller.
void allow_daemon_foreground();

}  // namespace yuvo

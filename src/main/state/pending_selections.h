// Files and programs that the user picked in a native dialog, kept under one-time selection
// ids until the page uses them. The maps hash with a seed drawn per process so that ids a
// page chooses cannot be aimed at one bucket.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "common/guarded.h"

namespace yuvo {

struct SeededHash {
    std::size_t seed;
    SeededHash();
    std::size_t operator()(const std::string& key) const noexcept;
};

struct PendingAttachment {
    std::string chat_id;
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t picked_ms = 0;
};

struct PendingMcpProgram {
    std::string workspace_id;
    std::string path;
    std::string name;
    std::uint64_t picked_ms = 0;
};

using PendingChatAttachments =
    Guarded<std::unordered_map<std::string, PendingAttachment, SeededHash>>;
using PendingMcpPrograms = Guarded<std::unordered_map<std::string, PendingMcpProgram, SeededHash>>;

}  // namespace yuvo

// Files and programs that the user picked in a native dialog, kept under one-time selection
// ids until the page uses them. The maps hash with a seed drawn per process so that ids a
// page chooses cannot be aimed at one bucket.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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
using McpProgramMap = std::unordered_map<std::string, PendingMcpProgram, SeededHash>;
using PendingMcpPrograms = Guarded<McpProgramMap>;

// A picked program can be redeemed for five minutes, and at most twelve wait at a time.
// These take the time as a value, so that a test can drive the clock; the caller holds the
// lock for no more than one of them.
inline constexpr std::uint64_t kMcpProgramLifeMs = 300000;
inline constexpr std::size_t kMaxPendingMcpPrograms = 12;

// Removes every entry picked at or before `now_ms` − 300,000 (0 when `now_ms` is smaller).
void purge_pending_mcp_programs(McpProgramMap& map, std::uint64_t now_ms);

// Purges, then stores `entry` under `id` with `picked_ms` = `now_ms`; false, storing nothing,
// when twelve entries remain.
bool store_pending_mcp_program(McpProgramMap& map, const std::string& id, PendingMcpProgram entry,
                               std::uint64_t now_ms);

// Takes the entry out of the map, whether or not it is still usable; nullopt when there is
// none under `id`.
std::optional<PendingMcpProgram> take_pending_mcp_program(McpProgramMap& map,
                                                          const std::string& id);

// An entry taken out is redeemable for its own workspace only, and not after five minutes.
bool mcp_program_redeemable(const PendingMcpProgram& entry, const std::string& workspace_id,
                            std::uint64_t now_ms);

}  // namespace yuvo

/*
 * Keeps picked programs in a map that the caller has locked, and decides how long each stays
 * usable. Storing purges the old entries before it counts the rest; taking removes the entry, so
 * an id works once, and the caller then tests separately whether what it took may still be used.
 */
#include "main/state/pending_selections.h"

#include <random>

namespace yuvo {

namespace {
std::size_t process_seed() {
    static const std::size_t seed = [] {
        std::random_device rd;
        return (static_cast<std::size_t>(rd()) << 32) ^ rd();
    }();
    return seed;
}
}  // namespace

SeededHash::SeededHash() : seed(process_seed()) {}

std::size_t SeededHash::operator()(const std::string& key) const noexcept {
    // FNV-1a over the key, started from the process seed, then mixed.
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Multiplying carries a bit only upwards; these shifts fold the high half back into the low
    // bits.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

namespace {
std::uint64_t life_bound(std::uint64_t now_ms) {
    // The subtraction is unsigned: with `now_ms` at 1,000 it would wrap to a huge bound, and
    // entries picked just now would count as expired.
    return now_ms < kMcpProgramLifeMs ? 0 : now_ms - kMcpProgramLifeMs;
}
}  // namespace

void purge_pending_mcp_programs(McpProgramMap& map, std::uint64_t now_ms) {
    std::erase_if(map, [bound = life_bound(now_ms)](const auto& item) {
        return item.second.picked_ms <= bound;
    });
}

bool store_pending_mcp_program(McpProgramMap& map, const std::string& id, PendingMcpProgram entry,
                               std::uint64_t now_ms) {
    purge_pending_mcp_programs(map, now_ms);
    // A full map refuses even an id it already holds, because the size is tested before the
    // insert.
    if (map.size() >= kMaxPendingMcpPrograms) return false;
    entry.picked_ms = now_ms;
    map.insert_or_assign(id, std::move(entry));
    return true;
}

std::optional<PendingMcpProgram> take_pending_mcp_program(McpProgramMap& map,
                                                          const std::string& id) {
    auto node = map.extract(id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

bool mcp_program_redeemable(const PendingMcpProgram& entry, const std::string& workspace_id,
                            std::uint64_t now_ms) {
    // Picked at 1,000,000, an entry is redeemable up to and including 1,300,000, and no longer at
    // 1,300,001.
    return entry.workspace_id == workspace_id && entry.picked_ms >= life_bound(now_ms);
}

}  // namespace yuvo

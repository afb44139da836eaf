#include "context/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace yuvo::context {

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const AssetEntry> entries,
                                       std::span<const std::string_view> script_hashes)
    : entries_(entries), script_hashes_(script_hashes) {}

const AssetEntry* EmbeddedAssetTable::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == entries_.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
    const AssetEntry* it = find(key);
    if (!it) return std::nullopt;
    std::string out(it->size, '\0');
    size_t decoded = out.size();
    // No uncompressed copy is kept: every request decompresses its file again.
    auto rc = BrotliDecoderDecompress(it->compressed.size(),
                                      reinterpret_cast<const uint8_t*>(it->compressed.data()),
                                      &decoded, reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != out.size()) return std::nullopt;
    return out;
}

std::vector<std::string> EmbeddedAssetTable::policy_hashes(std::string_view) const {
    // No page carries inline scripts or styles, so a page's own list is always empty.
    return {script_hashes_.begin(), script_hashes_.end()};
}

}  // namespace yuvo::context

// The embedded page files: every file of desktop-ui/, Brotli-compressed at build time into
// one blob linked into the executable, with a generated index and the script hash list of
// the content security policy.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yuvo::context {

struct AssetEntry {
    std::string_view key;         // "/index.html": path below desktop-ui/ with a leading "/"
    std::string_view compressed;  // one Brotli stream of the whole file
    std::size_t size = 0;         // uncompressed length
};

class EmbeddedAssetTable {
  public:
    // `entries` sorted by key; `script_hashes` are "'sha256-…'" texts, one per script file.
    EmbeddedAssetTable(std::span<const AssetEntry> entries,
                       std::span<const std::string_view> script_hashes);

    // The entry stored under `key` (exact match), or null; decompresses nothing.
    const AssetEntry* find(std::string_view key) const;
    // The uncompressed bytes of the file, or nothing for an unknown key (exact match).
    std::optional<std::string> get(std::string_view key) const;
    std::span<const AssetEntry> iterate() const { return entries_; }
    // The script hash list followed by the page's own list (empty for every page here).
    std::vector<std::string> policy_hashes(std::string_view page_key) const;
    std::size_t size() const { return entries_.size(); }

  private:
    std::span<const AssetEntry> entries_;
    std::span<const std::string_view> script_hashes_;
};

// The table linked into this executable.
const EmbeddedAssetTable& embedded_assets();

}  // namespace yuvo::context

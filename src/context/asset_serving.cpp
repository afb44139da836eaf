/*
 * Turns a request path into a finished reply. served_entry picks the table entry, the table
 * decompresses it, media_type labels the bytes, and an HTML page also gets a content security
 * policy that page_policy has completed with the script hashes. served_size shares the same
 * lookup, so the length it reports belongs to the entry serve_asset would choose.
 */
#include "context/asset_serving.h"

#include <array>

namespace yuvo::context {

namespace {

// The dot is sought only after the last slash, so "/a.b/file" has no extension while "/x.min.js"
// gives ".js", dot included.
std::string_view extension_of(std::string_view key) {
    auto slash = key.rfind('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return name.substr(dot);
}

// Media type from the content's own signature; SVG is text and is never sniffed.
std::string_view sniff(std::string_view body) {
    struct Signature {
        std::string_view magic;
        std::string_view type;
    };
    // The explicit lengths matter for "\0asm": read as a C string it would be empty, and an empty
    // magic matches every body.
    static constexpr std::array<Signature, 5> signatures = {{
        {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
        {std::string_view("\0asm", 4), "application/wasm"},
        {std::string_view("\xff\xd8\xff", 3), "image/jpeg"},
        {"GIF87a", "image/gif"},
        {"GIF89a", "image/gif"},
    }};
    for (const auto& s : signatures)
        if (body.starts_with(s.magic)) return s.type;
    // Bytes 4 to 7 of a RIFF file hold its length, so they are skipped; the size test comes first
    // because substr(8, 4) throws on a body shorter than 8.
    if (body.size() >= 12 && body.substr(0, 4) == "RIFF" && body.substr(8, 4) == "WEBP")
        return "image/webp";
    return {};
}

std::string media_type(std::string_view key, std::string_view body) {
    auto ext = extension_of(key);
    if (ext != ".svg")
        if (auto sniffed = sniff(body); !sniffed.empty()) return std::string(sniffed);
    // Also the answer when nothing was served, since key and body are then both empty.
    if (ext.empty()) return "application/octet-stream";
    if (ext == ".html") return "text/html";
    if (ext == ".js" || ext == ".mjs") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".txt") return "text/plain";
    // The voice detector's model: a binary the page fetches, never a document.
    if (ext == ".onnx") return "application/octet-stream";
    return "text/html";
}

// Appends the hashes to the script-src directive alone: "default-src 'self'; script-src 'self'"
// with hash H becomes "default-src 'self'; script-src 'self' H". The space in the prefix test
// keeps longer names such as script-src-elem from matching.
std::string page_policy(std::string_view policy, const std::vector<std::string>& hashes) {
    std::string out;
    std::string_view rest = policy;
    while (!rest.empty()) {
        auto semi = rest.find(';');
        auto directive = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        auto trimmed = directive;
        while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
        if (!out.empty()) out += ";";
        out += directive;
        if (trimmed.starts_with("script-src ") || trimmed == "script-src")
            for (const auto& h : hashes) out += " " + h;
    }
    return out;
}

// The entry that answers `path`: the exact file, then the page of that name, then the
// folder's index, then the main page. Null only for a table without the main page.
const AssetEntry* served_entry(const EmbeddedAssetTable& table, std::string_view path) {
    // "/" becomes empty here and so reaches "/index.html" as its third candidate.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string p(path);
    const std::array<std::string, 4> candidates = {p, p + ".html", p + "/index.html",
                                                   "/index.html"};
    for (const auto& key : candidates)
        if (const AssetEntry* entry = table.find(key)) return entry;
    return nullptr;
}

}  // namespace

ServedAsset serve_asset(const EmbeddedAssetTable& table, std::string_view path,
                        std::string_view content_security_policy,
                        const PagePolicies& page_policies) {
    ServedAsset out;
    if (const AssetEntry* entry = served_entry(table, path)) {
        if (auto body = table.get(entry->key)) {
            out.key = std::string(entry->key);
            out.body = std::move(*body);
        }
    }
    out.media_type = media_type(out.key, out.body);
    out.headers.emplace_back("Access-Control-Allow-Origin", std::string(kOwnOrigin));
    // Looked up by the served key, not the requested path, so "/call" answered with "/call.html"
    // still gets that page's own policy.
    if (out.key.ends_with(".html")) {
        auto own = page_policies.find(out.key);
        std::string_view policy =
            own == page_policies.end() ? content_security_policy : std::string_view(own->second);
        out.headers.emplace_back("Content-Security-Policy",
                                 page_policy(policy, table.policy_hashes(out.key)));
    }
    return out;
}

std::size_t served_size(const EmbeddedAssetTable& table, std::string_view path) {
    const AssetEntry* entry = served_entry(table, path);
    return entry ? entry->size : 0;
}

}  // namespace yuvo::context

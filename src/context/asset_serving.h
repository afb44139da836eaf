// Answers a web view's request for the own page origin from the embedded table.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/asset_table.h"
#include "context/own_origin.h"

namespace yuvo::context {

struct ServedAsset {
    std::string key;  // the key that was served
    std::string body;
    std::string media_type;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Pages whose content security policy differs from the one every other page gets, by key.
using PagePolicies = std::map<std::string, std::string, std::less<>>;

// `path` is the request's path without query or fragment. Reads only immutable data, so any
// thread may call it.
ServedAsset serve_asset(const EmbeddedAssetTable& table, std::string_view path,
                        std::string_view content_security_policy,
                        const PagePolicies& page_policies = {});

// The uncompressed length of the body serve_asset answers for `path`, found without
// decompressing anything: a caller on a thread that must stay responsive learns from it
// whether serving can happen there.
std::size_t served_size(const EmbeddedAssetTable& table, std::string_view path);

}  // namespace yuvo::context

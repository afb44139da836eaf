#include "context/own_origin.h"

#include "url/url.h"

namespace yuvo {

bool is_own_page_url(std::string_view url) {
    auto parsed = url::parse(url);
    if (!parsed) return false;
    const auto& scheme = parsed->scheme;
    const auto& host = parsed->host;
    if (scheme == "yuvoai") return host == "localhost";
    if (scheme == "http" || scheme == "https") return host == "yuvoai.localhost";
    return false;
}

}  // namespace yuvo

/*
 * Decides from the parsed parts, not the text, so "localhost" as a user name or host prefix fails.
 */
#include "context/own_origin.h"

#include "url/url.h"

namespace yuvo::context {

bool is_own_page_url(std::string_view url) {
    auto parsed = url::parse(url);
    return parsed && parsed->scheme == kOwnScheme && parsed->has_host && parsed->host == kOwnHost &&
           !parsed->port && parsed->username.empty() && parsed->password.empty();
}

}  // namespace yuvo::context

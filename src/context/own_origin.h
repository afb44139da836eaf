// The application's own page origin has three spellings: "yuvoai://localhost",
// "http://yuvoai.localhost" and "https://yuvoai.localhost" (any port, path, query, fragment).
#pragma once

#include <string_view>

namespace yuvo {

bool is_own_page_url(std::string_view url);

}  // namespace yuvo

// How the stand-in judges the addresses the user types: a browser origin for a project, and
// the URL of an MCP server. Loop-back hosts need the caller's explicit flag, plain HTTP is
// accepted only for them, and other private addresses are refused.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace standin {

// "scheme://host[:port]" in lower case without a default port; the error is the refusal's
// detail: "browser_origin_invalid", "browser_origin_https_required",
// "browser_origin_loopback_denied" or "browser_origin_private_denied".
yuvo::Result<std::string> normalize_origin(std::string_view text, bool allow_loopback);

// The URL as given, or the MCP codes: "desktop_mcp_url_invalid" (not an http(s) URL, or with
// credentials, a query or a fragment), "desktop_mcp_https_required",
// "desktop_mcp_private_network_denied".
yuvo::Result<std::string> check_mcp_url(std::string_view text, bool allow_local);

bool is_loopback_host(std::string_view host);

}  // namespace standin

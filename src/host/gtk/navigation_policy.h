// Keeps every web view on the own page origin: navigation elsewhere, form submissions, new
// windows and a top-level result that is not an embedded page are refused.
#pragma once

#include <webkit2/webkit2.h>

#include <vector>

#include "host/gtk/gobject.h"

namespace yuvo::host::gtk {

// Connects the policy to `view`; the returned connections must go before the view does.
std::vector<Signal> install_navigation_policy(WebKitWebView* view);

}  // namespace yuvo::host::gtk

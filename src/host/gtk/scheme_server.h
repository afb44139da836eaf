// Serves the own page origin (yuvoai://localhost/...) from the embedded page files.
#pragma once

#include <webkit2/webkit2.h>

#include "host/gtk/web_context.h"

namespace yuvo::host::gtk {

// Registers the scheme on `context` and marks it secure and CORS-enabled (so the pages may
// fetch the local service on 127.0.0.1 and load ES modules). `serve` must outlive `context`.
void register_own_scheme(WebKitWebContext* context, const ServeFn* serve);

}  // namespace yuvo::host::gtk

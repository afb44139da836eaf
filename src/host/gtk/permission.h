// Media permission requests of a web view, mapped onto the host's permission kinds.
#pragma once

#include <webkit2/webkit2.h>

#include "host/host.h"

namespace yuvo::host::gtk {

PermissionKind classify_permission(WebKitPermissionRequest* request);

// Applies the handler's answer; FALSE leaves the request to WebKit's default (deny for most
// kinds: WebKitGTK has no prompt of its own).
gboolean apply_permission(WebKitPermissionRequest* request, PermissionAnswer answer);

}  // namespace yuvo::host::gtk

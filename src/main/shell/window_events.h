// The hooks the host calls for page calls, window close requests and permission requests.
#pragma once

#include <optional>
#include <string>

#include "host/host.h"
#include "main/app.h"

namespace yuvo {

// Installs every handler of the application into the host.
void install_handlers(App& app);

// Close request of a window; answers true when the close is prevented.
bool handle_window_event(App& app, const std::string& label);

host::PermissionAnswer decide_media_permission(const std::string& label,
                                               const std::optional<std::string>& page_url,
                                               host::PermissionKind kind);

}  // namespace yuvo

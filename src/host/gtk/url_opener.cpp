#include "host/gtk/url_opener.h"

#include <gio/gio.h>

namespace yuvo::host::gtk {

Result<void> open_with_default_handler(const std::string& uri) {
    // No g_uri_is_valid() here: the caller gives an address in the URL Standard's form,
    // which keeps a "%" without two hex digits after it ("/100%") that GLib refuses.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "no handler";
        g_clear_error(&error);
        return fail("unable to open " + uri + ": " + message);
    }
    return {};
}

}  // namespace yuvo::host::gtk

// Decodes the embedded PNG icons.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "host/gtk/gobject.h"

namespace yuvo::host::gtk {

// Empty when the bytes are empty or not a loadable image.
GPtr<GdkPixbuf> pixbuf_from_png(const std::string& png);

}  // namespace yuvo::host::gtk

/*
 * Decodes an in-memory image by one write through a short-lived GdkPixbufLoader.
 */
#include "host/gtk/icon.h"

namespace yuvo::host::gtk {

GPtr<GdkPixbuf> pixbuf_from_png(const std::string& png) {
    if (png.empty()) return {};
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    // Closing marks the end of the data, so a truncated image may fail only there.
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                      png.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
        g_clear_error(&error);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return {};
    }
    // The loader owns this pixbuf; take our own reference before releasing the loader.
    auto pixbuf = GPtr<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace yuvo::host::gtk

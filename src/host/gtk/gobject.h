// Owning wrappers for GLib/GObject pointers and the one helper that connects signals. Only
// the GTK backend includes this header.
#pragma once

#include <glib-object.h>

#include <utility>

namespace yuvo::host::gtk {

// Owns one reference of a GObject (or anything released with g_object_unref).
template <class T>
class GPtr {
  public:
    GPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static GPtr adopt(T* p) {
        GPtr g;
        g.p_ = p;
        return g;
    }
    // Adds a reference of its own.
    static GPtr retain(T* p) {
        if (p) g_object_ref(p);
        return adopt(p);
    }
    // Takes over a floating reference (GtkWidget, GVariant-free GInitiallyUnowned).
    static GPtr sink(T* p) {
        if (p) g_object_ref_sink(p);
        return adopt(p);
    }
    GPtr(GPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GPtr& operator=(GPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    GPtr(const GPtr&) = delete;
    GPtr& operator=(const GPtr&) = delete;
    ~GPtr() { reset(); }

    void reset() {
        if (auto* p = std::exchange(p_, nullptr)) g_object_unref(p);
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// Owns a plain GLib allocation (g_free).
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};

// Owns a GError.
class GErrorPtr {
  public:
    GErrorPtr() = default;
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    ~GErrorPtr() { g_clear_error(&e_); }
    GError** out() { return &e_; }
    explicit operator bool() const { return e_ != nullptr; }
    const char* message() const { return e_ ? e_->message : "unknown error"; }

  private:
    GError* e_ = nullptr;
};

// One signal connection, disconnected when this goes away. It holds a reference on the
// instance so that disconnecting never touches a finalised object; the owner drops its
// connections before it lets go of (or destroys) the widgets they point to.
class Signal {
  public:
    Signal() = default;
    Signal(GObject* instance, gulong id) : instance_(instance), id_(id) { g_object_ref(instance); }
    Signal(Signal&& o) noexcept
        : instance_(std::exchange(o.instance_, nullptr)), id_(std::exchange(o.id_, 0)) {}
    Signal& operator=(Signal&& o) noexcept {
        if (this != &o) {
            disconnect();
            instance_ = std::exchange(o.instance_, nullptr);
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    ~Signal() { disconnect(); }

    void disconnect() {
        if (!instance_) return;
        if (id_ && g_signal_handler_is_connected(instance_, id_))
            g_signal_handler_disconnect(instance_, id_);
        g_object_unref(std::exchange(instance_, nullptr));
        id_ = 0;
    }

  private:
    GObject* instance_ = nullptr;
    gulong id_ = 0;
};

// The one way the backend connects to a signal. `data` must outlive the returned Signal.
template <class Instance>
[[nodiscard]] Signal connect(Instance* instance, const char* name, GCallback callback,
                             gpointer data) {
    auto* obj = G_OBJECT(instance);
    return Signal(obj, g_signal_connect(obj, name, callback, data));
}

}  // namespace yuvo::host::gtk

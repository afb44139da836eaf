// One top-level window with its web view, known by label.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/gtk/gobject.h"
#include "host/gtk/page_bridge.h"
#include "host/gtk/web_context.h"
#include "host/host.h"

namespace yuvo::host::gtk {

struct WindowCallbacks {
    // The close button (or a test's close request); the host decides.
    std::function<void(const std::string& label)> close_requested;
    std::function<PermissionAnswer(const std::string& label,
                                   const std::optional<std::string>& page_url, PermissionKind)>
        permission;
    // A page call from this window's web view.
    std::function<void(const std::string& label, std::uint64_t call_id, std::string command,
                       Json args, std::string page_url)>
        call;
    // Test builds: the scripted answer of a page's confirmation, if one waits; without one
    // (and always in a release build) WebKit shows its own dialog.
    std::function<std::optional<bool>()> confirm_answer;
};

// The options of WindowSpec that a window keeps from its creation.
struct WindowFlags {
    bool decorated = true;
    bool resizable = true;
    bool keep_above = false;
    bool skip_taskbar = false;
    bool accept_focus = true;
    bool transparent = false;
    bool click_through = false;
};

// What the test channel and `windows` report.
struct WindowState {
    std::string label;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    std::string title;
    std::string uri;
    int width = 0;
    int height = 0;
    int x = 0;  // logical pixels of the screen, as the window manager last reported
    int y = 0;
    std::uint64_t xid = 0;  // 0 before the window has its X window
    WindowFlags flags;
};

class HostWindow {
  public:
    HostWindow(std::uint64_t serial, const WindowSpec& spec, const WebContext& web,
               const std::vector<std::string>& page_api_scripts, WindowCallbacks callbacks);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    const std::string& label() const { return label_; }
    // Unique for the process's life, unlike the label, which a new window may take again.
    std::uint64_t serial() const { return serial_; }
    WebKitWebView* view() const { return view_; }
    GtkWindow* window() const { return GTK_WINDOW(window_.get()); }
    PageBridge& bridge() { return *bridge_; }

    void show();
    void hide();
    void unminimize();
    void focus();
    void set_title(const std::string& title);
    std::optional<std::string> uri() const;
    std::uint64_t x11_id() const;
    WindowState state() const;

  private:
    void apply_placement(const WindowSpec& spec);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
    static void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer);
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);

    std::uint64_t serial_;
    std::string label_;
    WindowCallbacks callbacks_;
    std::unique_ptr<PageBridge> bridge_;
    GPtr<GtkWidget> window_;
    WebKitWebView* view_ = nullptr;  // owned by window_
    bool minimized_ = false;
    WindowFlags flags_;
    std::vector<Signal> signals_;
};

}  // namespace yuvo::host::gtk

#include "host/gtk/window.h"

#include <gdk/gdkx.h>

#include "host/gtk/navigation_policy.h"
#include "host/gtk/permission.h"
#include "host/window_fit.h"

namespace yuvo::host::gtk {

namespace {
// The work area (the monitor less panels and docks, in logical pixels) of the primary monitor,
// or of the one at the screen's origin where none is primary; zero when there is no monitor.
Size work_area(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor_at_point(display, 0, 0);
    if (!monitor) return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.width, area.height};
}
}  // namespace

HostWindow::HostWindow(std::uint64_t serial, const WindowSpec& spec, const WebContext& web,
                       const std::vector<std::string>& page_api_scripts, WindowCallbacks callbacks)
    : serial_(serial), label_(spec.label), callbacks_(std::move(callbacks)) {
    bridge_ = std::make_unique<PageBridge>(page_api_scripts, [this](std::uint64_t id,
                                                                    std::string command, Json args,
                                                                    std::string page_url) {
        // Copies: a synchronous command may destroy this window before the call returns.
        auto call = callbacks_.call;
        if (call)
            call(std::string(label_), id, std::move(command), std::move(args), std::move(page_url));
    });

    window_ = GPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* win = window();
    gtk_window_set_title(win, spec.title.c_str());
    FittedSize fitted{{spec.width, spec.height}, {spec.min_width, spec.min_height}};
    if (spec.fit_work_area)
        fitted = fit_to_work_area(fitted.size, fitted.minimum, work_area(GTK_WIDGET(win)));
    gtk_window_set_default_size(win, fitted.size.width, fitted.size.height);
    if (fitted.minimum.width > 0 || fitted.minimum.height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = fitted.minimum.width;
        geometry.min_height = fitted.minimum.height;
        gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (spec.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (!spec.focus) gtk_window_set_focus_on_map(win, FALSE);
    apply_placement(spec);

    auto settings = web.make_settings();
    // The policies are fixed when the view is made; WebKit's default keeps every
    // AudioContext suspended until a gesture, which a page that starts sound by itself
    // never gets.
    auto policies = GPtr<WebKitWebsitePolicies>::adopt(webkit_website_policies_new_with_policies(
        "autoplay", spec.autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
        nullptr));
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.get(), "settings",
                                         settings.get(), "user-content-manager",
                                         bridge_->content_manager(), "website-policies",
                                         policies.get(), nullptr));
    // Before the first load, so the first document's commit issues its session key.
    bridge_->attach(view_);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view_));

    signals_.push_back(connect(win, "delete-event", G_CALLBACK(&HostWindow::on_delete), this));
    signals_.push_back(
        connect(win, "window-state-event", G_CALLBACK(&HostWindow::on_window_state), this));
    signals_.push_back(
        connect(view_, "permission-request", G_CALLBACK(&HostWindow::on_permission), this));
    signals_.push_back(
        connect(view_, "notify::zoom-level", G_CALLBACK(&HostWindow::on_zoom_changed), nullptr));
    if (callbacks_.confirm_answer)
        signals_.push_back(
            connect(view_, "script-dialog", G_CALLBACK(&HostWindow::on_script_dialog), this));
    for (auto& s : install_navigation_policy(view_)) signals_.push_back(std::move(s));

    if (spec.transparent) {
        // The web view paints the page over nothing where the page has no background.
        const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
        webkit_web_view_set_background_color(view_, &clear);
    } else if (spec.background) {
        // Shown from the window's first frame, before the page has painted anything.
        const std::uint32_t rgb = *spec.background;
        const GdkRGBA colour{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                             (rgb & 0xff) / 255.0, 1.0};
        webkit_web_view_set_background_color(view_, &colour);
    }

    webkit_web_view_load_uri(view_, spec.url.c_str());
    gtk_widget_show(GTK_WIDGET(view_));
    if (spec.visible) gtk_widget_show(GTK_WIDGET(win));
}

void HostWindow::apply_placement(const WindowSpec& spec) {
    GtkWindow* win = window();
    if (!spec.resizable) {
        gtk_window_set_resizable(win, FALSE);
        // A window that cannot be resized takes its requested size, not its default one.
        gtk_widget_set_size_request(GTK_WIDGET(win), spec.width, spec.height);
    }
    if (spec.x || spec.y) gtk_window_move(win, spec.x.value_or(0), spec.y.value_or(0));
    if (!spec.decorated) gtk_window_set_decorated(win, FALSE);
    if (spec.keep_above) gtk_window_set_keep_above(win, TRUE);
    if (spec.skip_taskbar) {
        gtk_window_set_skip_taskbar_hint(win, TRUE);
        gtk_window_set_skip_pager_hint(win, TRUE);
    }
    if (!spec.accept_focus) {
        gtk_window_set_accept_focus(win, FALSE);
        gtk_window_set_focus_on_map(win, FALSE);
    }
    if (spec.transparent) {
        // Without an alpha visual (no compositing screen) the window stays opaque.
        GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(win)));
        if (rgba) gtk_widget_set_visual(GTK_WIDGET(win), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(win), TRUE);
    }
    if (spec.click_through) {
        // An empty input shape on the top-level window, in place before the window is first
        // mapped: the X server hands every pointer event to the window beneath.
        gtk_widget_realize(GTK_WIDGET(win));
        cairo_region_t* none = cairo_region_create();
        gdk_window_input_shape_combine_region(gtk_widget_get_window(GTK_WIDGET(win)), none, 0, 0);
        cairo_region_destroy(none);
    }
    flags_ = {spec.decorated,    spec.resizable,   spec.keep_above,   spec.skip_taskbar,
              spec.accept_focus, spec.transparent, spec.click_through};
}

HostWindow::~HostWindow() {
    // Pending page replies are dropped first: their web view is about to go.
    bridge_->drop_pending();
    signals_.clear();
    gtk_widget_destroy(window_.get());
    view_ = nullptr;
    bridge_->attach(nullptr);
}

gboolean HostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer raw) {
    auto* self = static_cast<HostWindow*>(raw);
    // The host decides and destroys the window itself when it lets the close happen, so GTK's
    // default destruction never runs behind its back. `self` may be gone after this call.
    auto close_requested = self->callbacks_.close_requested;
    if (close_requested) close_requested(std::string(self->label_));
    return TRUE;
}

gboolean HostWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer raw) {
    auto* self = static_cast<HostWindow*>(raw);
    self->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

gboolean HostWindow::on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                   gpointer raw) {
    auto* self = static_cast<HostWindow*>(raw);
    if (!self->callbacks_.permission) return FALSE;
    const char* uri = webkit_web_view_get_uri(view);
    std::optional<std::string> page = uri ? std::optional<std::string>(uri) : std::nullopt;
    return apply_permission(
        request, self->callbacks_.permission(self->label_, page, classify_permission(request)));
}

void HostWindow::on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    // The pages lay themselves out for 100 %: whatever changed the zoom (a shortcut, a
    // gesture), it goes back.
    if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

gboolean HostWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer raw) {
    auto* self = static_cast<HostWindow*>(raw);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    std::optional<bool> answer = self->callbacks_.confirm_answer();
    if (!answer) return FALSE;
    webkit_script_dialog_confirm_set_confirmed(dialog, *answer ? TRUE : FALSE);
    return TRUE;
}

void HostWindow::show() {
    gtk_widget_show(window_.get());
}

void HostWindow::hide() {
    gtk_widget_hide(window_.get());
}

void HostWindow::unminimize() {
    gtk_window_deiconify(window());
    minimized_ = false;
}

void HostWindow::focus() {
    gtk_window_present(window());
}

void HostWindow::set_title(const std::string& title) {
    gtk_window_set_title(window(), title.c_str());
}

std::optional<std::string> HostWindow::uri() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (!uri) return std::nullopt;
    return std::string(uri);
}

std::uint64_t HostWindow::x11_id() const {
    // A window that was never shown gets its X window now, so the handle is real.
    gtk_widget_realize(window_.get());
    GdkWindow* gdk = gtk_widget_get_window(window_.get());
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return 0;
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
}

WindowState HostWindow::state() const {
    WindowState s;
    s.label = label_;
    s.visible = gtk_widget_get_visible(window_.get());
    s.minimized = minimized_;
    s.focused = gtk_window_is_active(GTK_WINDOW(window_.get()));
    const char* title = gtk_window_get_title(GTK_WINDOW(window_.get()));
    s.title = title ? title : "";
    s.uri = uri().value_or("");
    gtk_window_get_size(GTK_WINDOW(window_.get()), &s.width, &s.height);
    gtk_window_get_position(GTK_WINDOW(window_.get()), &s.x, &s.y);
    GdkWindow* gdk = gtk_widget_get_window(window_.get());
    s.xid = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
    s.flags = flags_;
    return s;
}

}  // namespace yuvo::host::gtk

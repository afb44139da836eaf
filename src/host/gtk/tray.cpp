/*
 * Builds a popup menu from the tray description and hands it to one of two icon back ends chosen
 * once, at construction: an indicator if a StatusNotifier watcher answers on the session bus,
 * otherwise a GtkStatusIcon. Menu choices reach the menu callback on both paths, while button
 * events reach the icon callback only from the status icon. GTK handlers receive raw pointers to
 * the tray or its entries, so the destructor drops the connections before the objects they point
 * to.
 */
#include "host/gtk/tray.h"

#include <glib/gstdio.h>

#ifdef YUVO_HAVE_AYATANA
#include <libayatana-appindicator/app-indicator.h>
#endif

#include "host/gtk/icon.h"

namespace yuvo::host::gtk {

// GtkStatusIcon is deprecated in GTK 3 but is still the only XEmbed tray icon with left-click
// events; the deprecation guards go when the tray moves to StatusNotifier only.
#define YUVO_DEPRECATED_BEGIN G_GNUC_BEGIN_IGNORE_DEPRECATIONS
#define YUVO_DEPRECATED_END G_GNUC_END_IGNORE_DEPRECATIONS

// The user data of one item's "activate" handler. Each entry is allocated on its own, so its
// address stays valid while the vector that owns it grows.
struct Tray::MenuEntry {
    Tray* tray;
    std::string id;
    GtkWidget* item;  // owned by the menu
};

namespace {

// GDK numbers the buttons 1 left, 2 middle, 3 right; any other number, such as 8 on a mouse with
// side buttons, is also reported as Left.
TrayIconEvent::Button button_of(guint button) {
    switch (button) {
        case 2:
            return TrayIconEvent::Button::Middle;
        case 3:
            return TrayIconEvent::Button::Right;
        default:
            return TrayIconEvent::Button::Left;
    }
}

#ifdef YUVO_HAVE_AYATANA
// A StatusNotifier host (a desktop's panel) registers this name; without it an indicator
// would fall back to its own status icon and swallow the left click.
bool status_notifier_host_present() {
    // Each failure (no session bus, an error reply, no answer within the call's 500 ms) ends as
    // false, which selects the status icon. The calls block the constructor while they wait.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}
#endif

}  // namespace

// The menu is complete before either icon is made, because make_indicator passes it on at once.
Tray::Tray(const TraySpec& spec, const std::string& fallback_icon_png,
           const std::string& identifier, TrayCallbacks callbacks)
    : tooltip_(spec.tooltip),
      items_(spec.items),
      menu_on_left_click_(spec.menu_on_left_click),
      callbacks_(std::move(callbacks)) {
    // A new widget carries a floating reference; sinking it makes this object an owner, since no
    // container will take the menu.
    menu_ = GPtr<GtkWidget>::sink(gtk_menu_new());
    for (const auto& item : spec.items) {
        auto entry = std::make_unique<MenuEntry>();
        entry->tray = this;
        entry->id = item.id;
        entry->item = gtk_menu_item_new_with_label(item.label.c_str());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), entry->item);
        signals_.push_back(
            connect(entry->item, "activate", G_CALLBACK(&Tray::on_item_activate), entry.get()));
        entries_.push_back(std::move(entry));
    }
    // Menu items start hidden. For a menu this shows the items without popping it up.
    gtk_widget_show_all(menu_.get());

    const std::string& png = spec.icon_png.empty() ? fallback_icon_png : spec.icon_png;
#ifdef YUVO_HAVE_AYATANA
    if (status_notifier_host_present()) {
        make_indicator(png, identifier);
        return;
    }
#else
    (void)identifier;
#endif
    make_status_icon(png);
}

Tray::~Tray() {
    // From here no handler can run against a half-destroyed tray.
    signals_.clear();
    YUVO_DEPRECATED_BEGIN
    if (status_icon_) gtk_status_icon_set_visible(GTK_STATUS_ICON(status_icon_.get()), FALSE);
    YUVO_DEPRECATED_END
    status_icon_.reset();
    indicator_.reset();
    if (menu_) gtk_widget_destroy(menu_.get());
    // Removed only after the indicator that was given this path has been released.
    if (!icon_file_.empty()) g_remove(icon_file_.c_str());
}

void Tray::make_status_icon(const std::string& png) {
    YUVO_DEPRECATED_BEGIN
    auto pixbuf = pixbuf_from_png(png);
    // Without a usable picture the icon comes from the theme by name, so there is still something
    // to click.
    GtkStatusIcon* icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf.get())
                                 : gtk_status_icon_new_from_icon_name("application-x-executable");
    gtk_status_icon_set_tooltip_text(icon, tooltip_.c_str());
    gtk_status_icon_set_visible(icon, TRUE);
    YUVO_DEPRECATED_END
    status_icon_ = GPtr<GObject>::adopt(G_OBJECT(icon));
    signals_.push_back(
        connect(icon, "button-press-event", G_CALLBACK(&Tray::on_button_press), this));
    signals_.push_back(
        connect(icon, "button-release-event", G_CALLBACK(&Tray::on_button_release), this));
    signals_.push_back(connect(icon, "popup-menu", G_CALLBACK(&Tray::on_popup_menu), this));
}

void Tray::make_indicator(const std::string& png, const std::string& identifier) {
#ifdef YUVO_HAVE_AYATANA
    AppIndicator* indicator = app_indicator_new(identifier.c_str(), "application-x-executable",
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // The indicator takes an icon by file name: the embedded PNG is written out once.
    if (!png.empty()) {
        std::string dir = g_get_user_runtime_dir();
        std::string path = dir + "/" + identifier + "-tray.png";
        if (g_file_set_contents(path.c_str(), png.data(), static_cast<gssize>(png.size()),
                                nullptr)) {
            // Recorded only after a successful write, so the destructor deletes nothing this tray
            // did not write; on failure the indicator keeps its themed icon.
            icon_file_ = path;
            app_indicator_set_icon_full(indicator, path.c_str(), tooltip_.c_str());
        }
    }
    app_indicator_set_title(indicator, tooltip_.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu_.get()));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = GPtr<GObject>::adopt(G_OBJECT(indicator));
#else
    (void)png;
    (void)identifier;
#endif
}

bool Tray::has_item(const std::string& id) const {
    for (const auto& item : items_)
        if (item.id == id) return true;
    return false;
}

// Updates both the kept description, which items() reports, and the live menu widget. An unknown
// id changes neither and returns a failure.
Result<void> Tray::set_item_label(const std::string& id, const std::string& label) {
    for (auto& item : items_)
        if (item.id == id) item.label = label;
    for (auto& entry : entries_) {
        if (entry->id != id) continue;
        gtk_menu_item_set_label(GTK_MENU_ITEM(entry->item), label.c_str());
        return {};
    }
    return fail("no tray menu item " + id);
}

void Tray::on_item_activate(GtkMenuItem*, gpointer raw) {
    auto* entry = static_cast<MenuEntry*>(raw);
    // The callback and the id are copied because the call may destroy the tray, and this entry
    // with it.
    auto menu = entry->tray->callbacks_.menu;
    if (menu) menu(std::string(entry->id));
}

gboolean Tray::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer raw) {
    auto* self = static_cast<Tray*>(raw);
    TrayIconEvent e;
    // GDK sends a double click as press, release, press, 2BUTTON_PRESS, release, so the callback
    // sees two Click downs before the DoubleClick.
    e.kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::DoubleClick
                                              : TrayIconEvent::Kind::Click;
    e.button = button_of(event->button);
    e.state = TrayIconEvent::State::Down;
    auto icon = self->callbacks_.icon;
    if (icon) icon(e);
    return FALSE;  // "popup-menu" still follows a right click
}

gboolean Tray::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer raw) {
    auto* self = static_cast<Tray*>(raw);
    TrayIconEvent e;
    e.button = button_of(event->button);
    e.state = TrayIconEvent::State::Up;
    // The menu opens before the callback runs, so nothing touches the tray after a callback that
    // may destroy it.
    if (self->menu_on_left_click_ && e.button == TrayIconEvent::Button::Left)
        self->show_menu(event->button, event->time);
    auto icon = self->callbacks_.icon;
    if (icon) icon(e);
    return FALSE;
}

void Tray::on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer raw) {
    static_cast<Tray*>(raw)->show_menu(button, time);
}

void Tray::show_menu(guint button, guint32 time) {
    if (!status_icon_) return;
    // The status icon is passed as the data of the positioning function, which places the menu
    // beside it.
    YUVO_DEPRECATED_BEGIN
    gtk_menu_popup(GTK_MENU(menu_.get()), nullptr, nullptr, gtk_status_icon_position_menu,
                   status_icon_.get(), button, time);
    YUVO_DEPRECATED_END
}

}  // namespace yuvo::host::gtk

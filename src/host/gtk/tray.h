// The tray icon and its menu: Ayatana AppIndicator when a StatusNotifier host is on the
// session bus (menu only), GtkStatusIcon otherwise (shows where an XEmbed tray exists; under
// Xvfb there is none and nothing shows). The tray description and its current labels are kept so
// the test channel can report them.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "host/gtk/gobject.h"
#include "host/host.h"

namespace yuvo::host::gtk {

struct TrayCallbacks {
    std::function<void(const TrayIconEvent&)> icon;
    std::function<void(const std::string& item_id)> menu;
};

class Tray {
  public:
    Tray(const TraySpec& spec, const std::string& fallback_icon_png, const std::string& identifier,
         TrayCallbacks callbacks);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    Result<void> set_item_label(const std::string& id, const std::string& label);
    const std::string& tooltip() const { return tooltip_; }
    const std::vector<TrayItem>& items() const { return items_; }
    bool has_item(const std::string& id) const;

  private:
    struct MenuEntry;
    static void on_item_activate(GtkMenuItem*, gpointer entry);
    static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self);
    void show_menu(guint button, guint32 time);
    void make_status_icon(const std::string& png);
    void make_indicator(const std::string& png, const std::string& identifier);

    std::string tooltip_;
    std::vector<TrayItem> items_;
    bool menu_on_left_click_;
    TrayCallbacks callbacks_;
    GPtr<GtkWidget> menu_;
    std::vector<std::unique_ptr<MenuEntry>> entries_;
    GPtr<GObject> status_icon_;  // GtkStatusIcon, when used
    GPtr<GObject> indicator_;    // AppIndicator, when used
    std::string icon_file_;      // the PNG written out for the indicator, removed at the end
    std::vector<Signal> signals_;
};

}  // namespace yuvo::host::gtk

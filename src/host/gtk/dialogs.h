// Native file dialogs (GtkFileChooserNative: the portal when there is one, else GTK's own).
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "host/host.h"

namespace yuvo::host::gtk {

class Dialogs {
  public:
    Dialogs() = default;
    ~Dialogs();
    Dialogs(const Dialogs&) = delete;
    Dialogs& operator=(const Dialogs&) = delete;

    // Shows the dialog over `parent` (may be null); `done` runs once, on the main loop.
    void open(const DialogSpec& spec, GtkWindow* parent, std::function<void(DialogAnswer)> done,
              const std::function<void(std::function<void()>)>& post);
    // Test builds: the answer of the next dialog, given instead of showing one.
    void preset_answer(DialogAnswer answer) { presets_.push_back(std::move(answer)); }

  private:
    struct Open;
    // Open is complete only in dialogs.cpp; so is the deleting, wherever the map is destroyed.
    struct OpenDeleter {
        void operator()(Open* open) const;
    };
    static void on_response(GtkNativeDialog* dialog, gint response, gpointer open);

    std::deque<DialogAnswer> presets_;
    // Keyed by the address the response signal is given.
    std::map<Open*, std::unique_ptr<Open, OpenDeleter>> open_;
};

}  // namespace yuvo::host::gtk

// The one web context shared by every window: persistent website data, the own page scheme
// and the settings each web view starts with.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "host/gtk/gobject.h"
#include "host/gtk/main_loop.h"
#include "host/gtk/scheme_server.h"

namespace yuvo::host::gtk {

// Sets the engine's process-wide choices that only the environment carries. Call before
// GTK starts any thread and before the first web process.
void prepare_engine_environment();

class WebContext {
  public:
    // Data under $XDG_DATA_HOME/<identifier>/webview, cache under $XDG_CACHE_HOME/<identifier>.
    WebContext(const std::string& identifier, ServeFn serve, ServedSizeFn served_size,
               std::shared_ptr<MainQueue> queue, bool test_devices);
    WebContext(const WebContext&) = delete;
    WebContext& operator=(const WebContext&) = delete;

    WebKitWebContext* get() const { return context_.get(); }
    // A fresh settings object for one web view.
    GPtr<WebKitSettings> make_settings() const;

  private:
    OwnSchemeServer scheme_;  // outlives the context that calls it
    GPtr<WebKitWebsiteDataManager> data_;
    GPtr<WebKitWebContext> context_;
    bool test_devices_;
};

}  // namespace yuvo::host::gtk

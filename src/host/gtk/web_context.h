// The one web context shared by every window: persistent website data, the own page scheme
// and the settings each web view starts with.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "context/asset_serving.h"
#include "host/gtk/gobject.h"

namespace yuvo::host::gtk {

using ServeFn = std::function<context::ServedAsset(std::string_view path)>;

class WebContext {
  public:
    // Data under $XDG_DATA_HOME/<identifier>/webview, cache under $XDG_CACHE_HOME/<identifier>.
    WebContext(const std::string& identifier, ServeFn serve, bool test_devices);
    WebContext(const WebContext&) = delete;
    WebContext& operator=(const WebContext&) = delete;

    WebKitWebContext* get() const { return context_.get(); }
    // A fresh settings object for one web view.
    GPtr<WebKitSettings> make_settings() const;

  private:
    GPtr<WebKitWebsiteDataManager> data_;
    GPtr<WebKitWebContext> context_;
    ServeFn serve_;
    bool test_devices_;
};

}  // namespace yuvo::host::gtk

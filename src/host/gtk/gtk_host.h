// Factory of the GTK + WebKitGTK host. This header carries no GTK or WebKit type.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "context/asset_serving.h"
#include "host/host.h"

namespace yuvo::host {

struct GtkHostOptions {
    std::string identifier;  // names the web views' data folders
    // Serves one request of the own page origin; `path` has no query or fragment. Runs on
    // the main thread for small files and on a worker for large ones.
    std::function<context::ServedAsset(std::string_view path)> serve;
    // Main thread, cheap: the body length `serve` answers for a path, so the large files
    // can be sent to the worker before anything is decompressed.
    std::function<std::size_t(std::string_view path)> served_size;
    // Scripts placed at document start into the top frame of every own page, in order.
    std::vector<std::string> page_api_scripts;
    std::string default_icon_png;  // window and tray icon; may be empty
};

// Initialises GTK; fails (with the reason) when no display can be opened.
Result<std::unique_ptr<Host>> make_gtk_host(GtkHostOptions options);

}  // namespace yuvo::host

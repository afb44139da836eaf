// Serves the own page origin (yuvoai://localhost/...) from the embedded page files.
#pragma once

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "context/asset_serving.h"
#include "host/gtk/main_loop.h"

namespace yuvo::host::gtk {

// Any thread: builds the answer for one path (no query or fragment).
using ServeFn = std::function<context::ServedAsset(std::string_view path)>;
// Main thread, cheap: the body length `ServeFn` will answer for a path.
using ServedSizeFn = std::function<std::size_t(std::string_view path)>;

// Files up to this size are served at once on the main thread; larger ones are
// decompressed on a worker, so no request holds the main loop for more than about a
// millisecond.
inline constexpr std::size_t kInlineServeLimit = 64 * 1024;

class OwnSchemeServer {
  public:
    OwnSchemeServer(ServeFn serve, ServedSizeFn served_size, std::shared_ptr<MainQueue> queue);
    // Main thread. Waits for the file being decompressed; requests still waiting are
    // finished with 503.
    ~OwnSchemeServer();
    OwnSchemeServer(const OwnSchemeServer&) = delete;
    OwnSchemeServer& operator=(const OwnSchemeServer&) = delete;

    // Registers the scheme on `context` and marks it secure and CORS-enabled (so the pages
    // may fetch the local service on 127.0.0.1 and load ES modules). Must outlive `context`.
    void register_on(WebKitWebContext* context);

    struct Pending;

  private:
    static void on_request(WebKitURISchemeRequest* request, gpointer self);
    void defer(std::string path, std::shared_ptr<Pending> pending);
    void work();

    ServeFn serve_;
    ServedSizeFn served_size_;
    std::shared_ptr<MainQueue> queue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, std::shared_ptr<Pending>>> jobs_;
    bool stopping_ = false;
    std::thread worker_;  // started with the first large file
};

}  // namespace yuvo::host::gtk

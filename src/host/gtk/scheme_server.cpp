#include "host/gtk/scheme_server.h"

#include <libsoup/soup.h>

#include <cstring>
#include <string>
#include <utility>

#include "context/own_origin.h"
#include "host/gtk/body_stream.h"

namespace yuvo::host::gtk {

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
}

bool is_head(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    return method && std::strcmp(method, "HEAD") == 0;
}

// Answers a request with a plain-text status page; every request is finished exactly once.
// Error answers name the own origin too, so a page's CORS fetch sees the status, not a
// network error.
void finish_with_status(WebKitURISchemeRequest* request, guint status, const char* reason) {
    const gssize length = is_head(request) ? 0 : static_cast<gssize>(std::strlen(reason));
    auto* stream = g_memory_input_stream_new_from_data(reason, length, nullptr);
    auto* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(context::kOwnOrigin).c_str());
    soup_message_headers_replace(headers, "Content-Type", "text/plain; charset=utf-8");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// A body this small is read in a few pieces straight from memory; a larger one goes through
// a stream read on a worker, so the window keeps drawing while it is read.
constexpr std::size_t kPolledBodyLimit = 64 * 1024;

void finish_with_asset(WebKitURISchemeRequest* request, context::ServedAsset asset) {
    // HEAD: the headers GET would have, without the body.
    if (is_head(request)) asset.body.clear();
    const auto size = static_cast<gint64>(asset.body.size());
    GInputStream* stream = nullptr;
    if (asset.body.size() > kPolledBodyLimit) {
        stream = new_body_stream(std::move(asset.body));
    } else {
        auto* body = new std::string(std::move(asset.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            body);
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
    }
    auto* response = webkit_uri_scheme_response_new(stream, size);

    const bool found = !asset.key.empty();
    webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, asset.media_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    bool has_allow_origin = false;
    for (const auto& [name, value] : asset.headers) {
        std::string key = lower(name);
        if (key == "content-type" || key == "content-length") continue;
        if (key == "access-control-allow-origin") has_allow_origin = true;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // Module scripts and workers are fetched in CORS mode: name the own origin, never "*".
    if (!has_allow_origin)
        soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                    std::string(context::kOwnOrigin).c_str());
    // With explicit headers WebKit shows the page only those: the media type goes in too.
    soup_message_headers_replace(headers, "Content-Type", asset.media_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

// A request whose answer is built on the worker. It is finished exactly once, on the main
// thread: with the file, or with 503 when the server stops or the main queue drops the
// answer first.
struct OwnSchemeServer::Pending {
    Pending(WebKitURISchemeRequest* r, std::thread::id main) : request(r), main_thread(main) {
        g_object_ref(request);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        if (std::this_thread::get_id() != main_thread) {
            // Only reached once the main queue is closed at shutdown, with the main loop
            // gone: WebKit objects must not be touched off the main thread, so the request
            // and its reference are left to the ending process.
            return;
        }
        fail(503, "Service Unavailable");
    }
    void finish(context::ServedAsset asset) {
        if (!request) return;
        finish_with_asset(request, std::move(asset));
        release();
    }
    void fail(guint status, const char* reason) {
        if (!request) return;
        finish_with_status(request, status, reason);
        release();
    }
    void release() {
        if (request) g_object_unref(std::exchange(request, nullptr));
    }

    WebKitURISchemeRequest* request;
    std::thread::id main_thread;
};

OwnSchemeServer::OwnSchemeServer(ServeFn serve, ServedSizeFn served_size,
                                 std::shared_ptr<MainQueue> queue)
    : serve_(std::move(serve)), served_size_(std::move(served_size)), queue_(std::move(queue)) {}

OwnSchemeServer::~OwnSchemeServer() {
    std::deque<std::pair<std::string, std::shared_ptr<Pending>>> waiting;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting.swap(jobs_);
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    waiting.clear();  // on the main thread: each one is finished with 503
}

void OwnSchemeServer::register_on(WebKitWebContext* context) {
    const std::string scheme(context::kOwnScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &OwnSchemeServer::on_request,
                                           this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void OwnSchemeServer::on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& self = *static_cast<OwnSchemeServer*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !context::is_own_page_url(uri)) {
        finish_with_status(request, 404, "Not Found");
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        finish_with_status(request, 405, "Method Not Allowed");
        return;
    }
    // WebKit gives the path without query or fragment, still percent-encoded.
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path && *raw_path ? raw_path : "/";
    if (self.served_size_(path) > kInlineServeLimit) {
        self.defer(std::move(path), std::make_shared<Pending>(request, std::this_thread::get_id()));
        return;
    }
    context::ServedAsset asset;
    try {
        asset = self.serve_(path);
    } catch (...) {
        finish_with_status(request, 500, "Internal Server Error");
        return;
    }
    finish_with_asset(request, std::move(asset));
}

void OwnSchemeServer::defer(std::string path, std::shared_ptr<Pending> pending) {
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back(std::move(path), std::move(pending));
        // One worker is enough: it only decompresses, and the main loop never waits on it.
        if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    }
    wake_.notify_one();
}

void OwnSchemeServer::work() {
    for (;;) {
        std::pair<std::string, std::shared_ptr<Pending>> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        auto asset = std::make_shared<context::ServedAsset>();
        bool served = true;
        try {
            *asset = serve_(job.first);
        } catch (...) {
            served = false;
        }
        // The answer goes back to the main thread, where WebKit may be touched. A request
        // whose page has gone meanwhile is still finished; WebKit discards the answer.
        queue_->post([pending = std::move(job.second), asset, served] {
            if (served)
                pending->finish(std::move(*asset));
            else
                pending->fail(500, "Internal Server Error");
        });
    }
}

}  // namespace yuvo::host::gtk

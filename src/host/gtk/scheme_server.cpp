#include "host/gtk/scheme_server.h"

#include <libsoup/soup.h>

#include <cstring>
#include <string>
#include <utility>

#include "context/own_origin.h"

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

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& serve = *static_cast<const ServeFn*>(data);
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
    const char* path = webkit_uri_scheme_request_get_path(request);
    context::ServedAsset asset;
    try {
        asset = serve(path && *path ? path : "/");
    } catch (...) {
        finish_with_status(request, 500, "Internal Server Error");
        return;
    }

    // HEAD: the headers GET would have, without the body.
    if (is_head(request)) asset.body.clear();
    auto* body = new std::string(std::move(asset.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    g_bytes_unref(bytes);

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

void register_own_scheme(WebKitWebContext* context, const ServeFn* serve) {
    const std::string scheme(context::kOwnScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve_request,
                                           const_cast<ServeFn*>(serve), nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace yuvo::host::gtk

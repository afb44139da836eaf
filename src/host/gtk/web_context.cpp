#include "host/gtk/web_context.h"

#include <cstring>
#include <string>

#include "host/gtk/scheme_server.h"

namespace yuvo::host::gtk {

namespace {

std::string join(const char* base, const std::string& a, const char* b = nullptr) {
    std::string out = std::string(base) + "/" + a;
    if (b) out += std::string("/") + b;
    return out;
}

void disable_feature(WebKitSettings* settings, const char* identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0)
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

}  // namespace

WebContext::WebContext(const std::string& identifier, ServeFn serve, bool test_devices)
    : serve_(std::move(serve)), test_devices_(test_devices) {
    const std::string data_dir = join(g_get_user_data_dir(), identifier, "webview");
    const std::string cache_dir = join(g_get_user_cache_dir(), identifier);
    data_ = GPtr<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                     "base-cache-directory", cache_dir.c_str(), nullptr)));
    context_ = GPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(data_.get()));
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_own_scheme(context_.get(), &serve_);
}

GPtr<WebKitSettings> WebContext::make_settings() const {
    auto settings = GPtr<WebKitSettings>::adopt(webkit_settings_new());
    WebKitSettings* s = settings.get();
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_media_stream(s, TRUE);
    webkit_settings_set_enable_webaudio(s, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    // A hidden page (the main window sits in the tray) would otherwise have its timers
    // throttled to once a second after ~0.6 s, and the pages poll every 15 s.
    disable_feature(s, "HiddenPageDOMTimerThrottling");
    if (test_devices_) {
        // Xvfb has no camera or microphone; tests exercise getUserMedia with mock devices.
        webkit_settings_set_enable_mock_capture_devices(s, TRUE);
        webkit_settings_set_enable_developer_extras(s, TRUE);
    }
    return settings;
}

}  // namespace yuvo::host::gtk

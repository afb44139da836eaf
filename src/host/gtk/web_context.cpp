#include "host/gtk/web_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// The pages choose their language from the web view's, so it follows the process locale
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) as a desktop program's texts do: "ru_RU.UTF-8"
// becomes "ru-RU".
std::vector<std::string> locale_languages() {
    std::vector<std::string> out;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
        std::string tag(*name);
        tag = tag.substr(0, tag.find_first_of(".@"));
        if (tag.empty() || tag == "C" || tag == "POSIX") continue;
        for (char& c : tag)
            if (c == '_') c = '-';
        if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
    }
    return out;
}

}  // namespace

void prepare_engine_environment() {
    // Tiles are painted on the CPU and still composited on the GPU. The engine's default
    // paints some tiles through GL from worker threads with a GL context each, which costs
    // ~130 MB in the web process where GL is software (no GPU, a virtual or remote desktop)
    // for a page of static panels. The engine already mixes CPU- and GPU-painted tiles on
    // one page, so the pixels do not change. A user's own setting wins. The variable belongs
    // to the engine's Skia painting (WebKitGTK 2.46 and later); revisit if it grows an API.
    g_setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", FALSE);
    // The script engine collects young objects often and old ones only once the old have grown
    // large beside the young. The pages' script heap stays small (5-40 MB) while the nodes its
    // objects hold are far larger and are not counted: a long answer's nodes, drawn over
    // seconds, are old when they are dropped, and 20 long answers in a row brought one full
    // collection in 30 and left over 100 MB of dropped nodes in the web process. With every
    // collection full, what a page has dropped goes at the next one (+43 MB after the same 20
    // answers); at this heap size a collection paused the page 1-7 ms (25 ms at most). The
    // engine's own option, read from the environment by each process; a user's own setting
    // wins. It can go once the engine counts what script objects hold toward its heap.
    g_setenv("JSC_useGenerationalGC", "0", FALSE);
    // The engine's idle collection timer paces itself by the share of processor time a young
    // collection may take, and young collections are cheap. Every collection here is full, so
    // that pace collected a quiet window's heap every 2-3 s (7 collections in 20 s, each waking
    // the marking threads, against 1 with the engine's defaults). The budget the engine gives a
    // full collection's timer is the one that fits; collections that allocation calls for come
    // as before, so what a long answer drops is freed as soon.
    g_setenv("JSC_percentCPUPerMBForEdenTimer", "0.0003125", FALSE);
    // The engine marks with one thread per processor (up to eight), and its helper threads
    // end after a short idle spell, so each collection of a quiet window made and ended seven
    // threads for a heap that two mark in the same few milliseconds. With two, the main window
    // left alone spends about 0.15 s a minute less; the longest pause of a live answer did not
    // grow (63-66 ms against 43-78 ms with eight, on a machine at load 2-5).
    g_setenv("JSC_numberOfGCMarkers", "2", FALSE);
}

WebContext::WebContext(const std::string& identifier, ServeFn serve, ServedSizeFn served_size,
                       std::shared_ptr<MainQueue> queue, bool test_devices)
    : scheme_(std::move(serve), std::move(served_size), std::move(queue)),
      test_devices_(test_devices) {
    const std::string data_dir = join(g_get_user_data_dir(), identifier, "webview");
    const std::string cache_dir = join(g_get_user_cache_dir(), identifier);
    data_ = GPtr<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                     "base-cache-directory", cache_dir.c_str(), nullptr)));
    context_ = GPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(data_.get()));
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    scheme_.register_on(context_.get());
    auto languages = locale_languages();
    if (!languages.empty()) {
        std::vector<const gchar*> list;
        for (const auto& l : languages) list.push_back(l.c_str());
        list.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context_.get(), list.data());
    }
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
    // A scroller with a layer of its own repaints the whole layer whenever its content grows,
    // and the chat and the Engineer's story grow at the bottom on every frame of a live answer
    // while they stay scrolled to it: that repaint doubled the typical frame of a streamed
    // answer. Scrolled with the page, only what shows is painted again. Scrolling a long, idle
    // chat keeps its frame rate either way.
    disable_feature(s, "AsyncOverflowScrolling");
    // 2D canvases are drawn on the CPU. The pages have one: the workspace's copy of its
    // backdrop picture, drawn once per theme and size and then copied into painted tiles. On
    // the GPU it first costs a GL context of its own and then ~1 s of filter set-up where GL
    // is software; on the CPU it is drawn in ~150 ms. A page that animates a canvas would
    // want the GPU back for its own view.
    disable_feature(s, "CanvasUsesAcceleratedDrawing");
    if (test_devices_) {
        // Xvfb has no camera or microphone; tests exercise getUserMedia with mock devices,
        // unless a test feeds a sound server's default source and switches them off.
        const char* mock = std::getenv("YUVO_TEST_MOCK_CAPTURE");
        const bool real_capture = mock && std::string_view(mock) == "0";
        webkit_settings_set_enable_mock_capture_devices(s, real_capture ? FALSE : TRUE);
        webkit_settings_set_enable_developer_extras(s, TRUE);
        // A machine without WebGL, for the pages' fallbacks.
        if (const char* webgl = std::getenv("YUVO_TEST_WEBGL");
            webgl && std::string_view(webgl) == "0")
            webkit_settings_set_enable_webgl(s, FALSE);
    }
    return settings;
}

}  // namespace yuvo::host::gtk

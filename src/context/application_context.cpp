#include "context/application_context.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "context/build_config.h"
#include "context/default_icon.h"
#include "context/page_api.h"

namespace yuvo::context {

namespace {
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; worker-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline'; frame-src 'none'; connect-src 'self' http://127.0.0.1:*; "
    "img-src 'self' data: blob: http://127.0.0.1:*; media-src 'self' data: blob: "
    "http://127.0.0.1:*";
// Only the call page compiles WebAssembly (the voice detector's runtime), so only its policy
// allows that; no page may evaluate script text.
constexpr const char* kCallPagePolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline'; frame-src 'none'; connect-src 'self' http://127.0.0.1:*; "
    "img-src 'self' data: blob: http://127.0.0.1:*; media-src 'self' data: blob: "
    "http://127.0.0.1:*";

// The one version text is the source of the numeric version too; it always parses.
void parse_version(std::string_view text, PackageIdentity& out) {
    int* parts[] = {&out.version_major, &out.version_minor, &out.version_patch};
    std::size_t i = 0;
    for (int* part : parts) {
        *part = 0;
        bool digits = false;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            *part = *part * 10 + (text[i++] - '0');
            digits = true;
        }
        if (!digits) throw std::runtime_error("version does not parse");
        if (part != parts[2]) {
            if (i >= text.size() || text[i] != '.')
                throw std::runtime_error("version does not parse");
            ++i;
        }
    }
    if (i != text.size()) throw std::runtime_error("version does not parse");
}

}  // namespace

ApplicationContext build_application_context(const EmbeddedAssetTable& assets) {
    ApplicationContext c;
    c.product_name = config::kProductName;
    c.version = config::kVersion;
    c.identifier = config::kIdentifier;

    c.main_window.label = "main";
    c.main_window.page = "index.html";
    c.main_window.title = "YuvoAI Desktop";
    c.main_window.width = 1440;
    c.main_window.height = 960;
    c.main_window.min_width = 780;
    c.main_window.min_height = 580;

    c.content_security_policy = kContentSecurityPolicy;
    c.page_policies = {{"/call.html", kCallPagePolicy}};
#ifdef YUVO_TEST_HOOKS
    // The benchmarks' floor of a listening call runs the call's detector under the call's rules.
    c.page_policies.emplace("/test/detector.html", kCallPagePolicy);
#endif
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.ico"};
    c.external_programs = {"binaries/yuvoai-desktop-daemon"};
    c.updater.public_key = config::kUpdatePublicKey;
    c.updater.signed_version_required = true;

    c.package.name = config::kProductName;
    parse_version(config::kVersion, c.package);
    c.package.authors = config::kAuthors;
    c.package.description = config::kDescription;
    c.package.package_name = config::kPackageName;

    c.default_window_icon_png = default_window_icon_png();
    c.permissions = build_page_permissions();
    c.assets = &assets;
    c.page_api_scripts = page_api_scripts();
#ifdef YUVO_TEST_HOOKS
    // The GUI tests that do not listen to speech start their calls on the light stand-in
    // detector served under /test/ rather than compiling the real one's runtime in every call
    // window: the mark tells the call page's detector loader (live-voice.js).
    if (const char* detector = std::getenv("YUVO_TEST_VOICE_DETECTOR");
        detector && std::string_view(detector) == "light")
        c.page_api_scripts.emplace_back("window.__yuvoTestDetector = \"light\";");
#endif
    c.backend_base_url = config::kBackendBaseUrl;
    return c;
}

}  // namespace yuvo::context

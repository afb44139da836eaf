/*
 * Collects the update settings from the application's context and names the processor. In builds
 * with YUVO_TEST_HOOKS, environment variables are applied afterwards and so win over the context.
 */
#include "main/update/update_settings.h"

#include <cstdlib>

namespace yuvo {

namespace {

#ifdef YUVO_TEST_HOOKS
// A variable that is set but empty counts as unset and leaves the value alone.
void override_from(const char* name, std::string& value) {
    if (const char* v = std::getenv(name); v && *v) value = v;
}
#endif

}  // namespace

UpdateSettings update_settings(const App& app) {
    UpdateSettings s;
    s.base_url = app.context.backend_base_url;
    s.public_key = app.context.updater.public_key;
#ifdef YUVO_TEST_HOOKS
    override_from("YUVO_TEST_UPDATE_BASE_URL", s.base_url);
    override_from("YUVO_TEST_UPDATE_PUBLIC_KEY", s.public_key);
    if (const char* ca = std::getenv("YUVO_TEST_UPDATE_CA_FILE"); ca && *ca) s.extra_ca_file = ca;
    if (const char* ms = std::getenv("YUVO_TEST_UPDATE_MANIFEST_LIMIT_MS"); ms && *ms) {
        s.manifest_limit = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
    }
#endif
    return s;
}

// Chosen when compiling, so a 32-bit x86 build reports i686 even on a 64-bit processor.
const char* update_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#else
    return "unknown";
#endif
}

}  // namespace yuvo

#include "main/shell/web_source.h"

#include "url/url.h"

namespace yuvo {

namespace {

constexpr std::size_t kMaxWebSourceBytes = 4096;

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F" in
// UTF-8). The URL parser would strip some of these silently; a link that carries them is
// refused instead.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

Result<Json> desktop_open_web_source(App& app, const Call& call) {
    const std::string& text = call.args.str("url");
    if (text.size() > kMaxWebSourceBytes || has_control(text)) return fail("invalid_web_source");
    auto parsed = url::parse(text);
    if (!parsed) return fail("invalid_web_source");
    if (parsed->scheme != "http" && parsed->scheme != "https") return fail("invalid_web_source");
    if (!parsed->has_host || !parsed->username.empty() || !parsed->password.empty())
        return fail("invalid_web_source");
    if (!app.host.open_uri(parsed->href())) return fail("browser_unavailable");
    return Json(nullptr);
}

}  // namespace yuvo

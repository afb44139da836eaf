/*
 * Builds the address of an update check in two stages and tests package addresses. The first stage
 * joins base, channel and placeholders and parses the result; the second demands https and fills
 * the placeholders in the serialized text, where the parser may have percent-encoded the braces.
 */
#include "main/update/endpoint.h"

#include <cctype>

#include "main/settings/preferences.h"

namespace yuvo {

namespace {

// Replaces every "{{name}}", written with braces or as "%7B%7Bname%7D%7D" in either case.
void replace_placeholder(std::string& text, std::string_view name, std::string_view value) {
    const std::string plain = "{{" + std::string(name) + "}}";
    const std::string encoded = "%7B%7B" + std::string(name) + "%7D%7D";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // `compare` clamps the length at the end of the text, so this test needs no bounds check;
        // the indexed loop below does.
        if (text.compare(i, plain.size(), plain) == 0) {
            out += value;
            i += plain.size();
            continue;
        }
        if (i + encoded.size() <= text.size()) {
            bool same = true;
            for (std::size_t k = 0; k < encoded.size() && same; ++k)
                same = std::toupper(static_cast<unsigned char>(text[i + k])) ==
                       std::toupper(static_cast<unsigned char>(encoded[k]));
            if (same) {
                // An inserted value is not scanned again in this pass. It goes in without
                // escaping, so it must already suit a path.
                out += value;
                i += encoded.size();
                continue;
            }
        }
        out += text[i++];
    }
    text = std::move(out);
}

}  // namespace

Result<url::Url> update_endpoint(std::string_view base, std::string_view channel) {
    // Checked before the join, so that a channel holding a slash or a question mark cannot change
    // the shape of the address.
    if (!is_valid_update_channel(channel)) return fail("desktop_update_channel_invalid");
    std::string text = std::string(base) + "/api/desktop/update/" + std::string(channel) +
                       "/{{target}}/{{arch}}/{{current_version}}";
    auto parsed = url::parse(text);
    if (!parsed) return fail("desktop_update_endpoint_invalid");
    return *parsed;
}

Result<std::string> fill_endpoint(const url::Url& endpoint, std::string_view target,
                                  std::string_view arch, std::string_view current_version) {
    // The scheme is judged here and not while the endpoint is built: an http base parses there and
    // is refused at this point.
    if (endpoint.scheme != "https" || !endpoint.has_host || endpoint.host.empty())
        return fail("desktop_update_endpoint_invalid");
    std::string text = endpoint.href();
    replace_placeholder(text, "target", target);
    replace_placeholder(text, "arch", arch);
    replace_placeholder(text, "current_version", current_version);
    return text;
}

bool is_acceptable_package_url(std::string_view text) {
    auto parsed = url::parse(text);
    return parsed && parsed->scheme == "https" && parsed->has_host && !parsed->host.empty() &&
           parsed->username.empty() && parsed->password.empty();
}

}  // namespace yuvo

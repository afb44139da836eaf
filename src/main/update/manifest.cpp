/*
 * Turns the channel's raw answer into one of three results: an error, an empty optional for
 * nothing to install, or a record ready to download. The checks run from cheap to specific: status
 * and size before parsing, then the version, and the address and signature only for a newer one.
 */
#include "main/update/manifest.h"

#include "common/strict_json.h"
#include "main/update/version.h"

namespace yuvo {

Result<std::optional<UpdateRecord>> read_manifest(long status, std::string_view body,
                                                  std::string_view current_version) {
    const auto failed = [] { return fail("desktop_update_check_failed"); };
    if (status == 204) return std::optional<UpdateRecord>{};
    if (status != 200 || body.size() > kManifestMaxBytes) return failed();
    auto doc = parse_strict_json(body, {"version", "url", "signature"});
    if (!doc || !doc->is_object()) return failed();
    // Null stands for a missing key and a non-text value alike. The pointer reaches into doc, so
    // the record takes copies.
    const auto text = [&](const char* key) -> const std::string* {
        auto it = doc->find(key);
        return it != doc->end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* version = text("version");
    // A candidate that the apply command would refuse must never be offered.
    if (!version || version->size() > kUpdateVersionMaxBytes) return failed();
    auto found = parse_semver(*version);
    auto running = parse_semver(current_version);
    if (!found || !running) return failed();
    // Running 1.4.0, an offer of 1.4.0 or 1.4.0-rc.1 ends here; 1.4.1 goes on.
    if (compare_semver(*found, *running) <= 0) return std::optional<UpdateRecord>{};
    const std::string* url = text("url");
    const std::string* signature = text("signature");
    if (!url || !signature) return failed();
    UpdateRecord record;
    record.version = *version;
    record.current_version = std::string(current_version);
    record.url = *url;
    record.signature = *signature;
    return std::optional<UpdateRecord>{std::move(record)};
}

}  // namespace yuvo

/*
 * Fetches the package named by an update record and returns its bytes only once the signature
 * check has passed.
 */
#include "main/update/package_download.h"

#include "main/update/endpoint.h"
#include "main/update/https_fetch.h"
#include "main/update/signature.h"

namespace yuvo {

Result<std::string> download_package(const UpdateRecord& record, const UpdateSettings& settings,
                                     std::size_t max_bytes) {
    if (!is_acceptable_package_url(record.url)) return fail("desktop_update_endpoint_invalid");
    const auto failed = [] { return fail("desktop_update_download_or_signature_failed"); };
    HttpsGet get;
    get.url = record.url;
    get.time_limit = record.download_limit;
    get.max_bytes = max_bytes;
    get.extra_ca_file = settings.extra_ca_file;
    auto answer = https_get(get);
    if (!answer || answer->status != 200) return failed();
    // The version comes from the record, so a package signed for another version fails like a
    // broken transfer, under the same error.
    if (!verify_update_signature(answer->body, settings.public_key, record.signature,
                                 record.version))
        return failed();
    // Without the move the whole package would be copied in memory.
    return std::move(answer->body);
}

}  // namespace yuvo

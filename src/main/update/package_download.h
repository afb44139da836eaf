// The package of a found update: fetched into memory once, within the record's time limit
// and the size cap, and handed out only after its signature names this very version.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"
#include "main/update/update_settings.h"
#include "staged_update/staged_update.h"

namespace yuvo {

// "desktop_update_endpoint_invalid": the address is not https, has no host or carries a user
// name or password (nothing is sent); "desktop_update_download_or_signature_failed": a
// failed transfer, a status other than 200, a short or oversized body, a refused signature.
Result<std::string> download_package(const UpdateRecord& record, const UpdateSettings& settings,
                                     std::size_t max_bytes = kPackageMaxBytes);

}  // namespace yuvo

// Minisign signatures of update packages. A package is accepted only when it was signed with
// the prehashed algorithm by the configured key, its trusted comment is signed too, and that
// comment names exactly the version the manifest offered: a validly signed older package
// behind a newer manifest is refused.
#pragma once

#include <string_view>

#include "common/result.h"

namespace yuvo {

// `public_key`: base64 of the whole public key file; `signature`: base64 of the whole
// signature file. Pure; "desktop_update_signature_invalid" on any refusal.
Result<void> verify_update_signature(std::string_view package, std::string_view public_key,
                                     std::string_view signature, std::string_view version);

}  // namespace yuvo

// Random values and comparisons of secrets, all through libsodium.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace standin {

// Must succeed once before any other function here is used.
bool init_secrets();

// 32 random bytes as URL-safe Base64 without padding: 43 characters, valid in a header.
std::string random_token();

std::string random_hex(size_t bytes);

// A password for a freshly created development account.
std::string random_password();

// The first `chars` hex digits of SHA-256(text): lets the request log show which token was
// sent without holding it.
std::string sha256_hex_prefix(std::string_view text, size_t chars = 16);

// Constant-time on the contents; both sides are hashed first so that their lengths do not
// steer the comparison either.
bool secret_equals(std::string_view a, std::string_view b);

}  // namespace standin

/*
 * Draws random bytes and hashes from libsodium and turns them into text, as hex or URL-safe
 * Base64; the public functions are thin choices of size and form over the helpers.
 */
#include "ground/secrets.h"

#include <sodium.h>

#include <array>
#include <vector>

namespace standin {

namespace {

using Digest = std::array<unsigned char, crypto_hash_sha256_BYTES>;

Digest sha256(std::string_view text) {
    Digest digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
    return digest;
}

std::string to_hex(const unsigned char* bytes, size_t size) {
    // sodium_bin2hex also writes a closing null, hence one extra byte, dropped afterwards: 16
    // bytes need 33 and give 32 digits.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

std::string random_base64url(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string text(sodium_base64_ENCODED_LEN(bytes, variant), '\0');
    sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), variant);
    // The encoded length includes the closing null, which is cut off here.
    text.resize(text.find('\0'));
    sodium_memzero(raw.data(), raw.size());
    return text;
}

}  // namespace

bool init_secrets() {
    // sodium_init answers 1 when already initialised, so repeated calls succeed too.
    return sodium_init() >= 0;
}

std::string random_token() {
    return random_base64url(32);
}

std::string random_hex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    return to_hex(raw.data(), raw.size());
}

std::string random_password() {
    return random_base64url(18);
}

std::string sha256_hex_prefix(std::string_view text, size_t chars) {
    Digest digest = sha256(text);
    // A `chars` above 64 yields the whole digest.
    return to_hex(digest.data(), digest.size()).substr(0, chars);
}

bool secret_equals(std::string_view a, std::string_view b) {
    Digest da = sha256(a), db = sha256(b);
    return sodium_memcmp(da.data(), db.data(), da.size()) == 0;
}

}  // namespace standin

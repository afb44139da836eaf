/*
 * Checks a package against a Minisign key and signature, both given as base64 of whole files. Each
 * file is decoded and split into lines, and its binary line is decoded again. Two signatures must
 * then hold under the same key, one over the package hash and one over the first signature with
 * its comment. Only after that is the comment searched for the version.
 */
#include "main/update/signature.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace yuvo {

namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The buffer is sized with room to spare: 8 characters get 9 bytes and decode to at most 6.
// Because an end pointer is passed, libsodium stops at a foreign character without failing, so the
// comparison with the text's end is what refuses trailing junk.
std::optional<std::string> from_base64(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// The file's lines without their line ends; a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Compares whole words split at blanks and tabs, so a search for 1.2.0 is not met by
// "version:1.2.0-rc.1" or "version:1.2.01".
bool names_version(std::string_view comment, std::string_view version) {
    const std::string wanted = "version:" + std::string(version);
    std::size_t i = 0;
    while (i < comment.size()) {
        while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < comment.size() && comment[i] != ' ' && comment[i] != '\t') ++i;
        if (comment.substr(start, i - start) == wanted) return true;
    }
    return false;
}

const unsigned char* bytes(const std::string& s, std::size_t offset = 0) {
    return reinterpret_cast<const unsigned char*>(s.data()) + offset;
}

}  // namespace

Result<void> verify_update_signature(std::string_view package, std::string_view public_key,
                                     std::string_view signature, std::string_view version) {
    const auto refused = [] { return fail("desktop_update_signature_invalid"); };
    // A repeated call returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) return refused();

    auto key_file = from_base64(public_key);
    if (!key_file) return refused();
    auto key_lines = lines_of(*key_file);
    if (key_lines.size() < 2) return refused();
    auto key = from_base64(key_lines[1]);
    // The key line decodes to 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. The
    // exact size makes the fixed offsets below valid.
    if (!key || key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
        key->compare(0, 2, "Ed") != 0)
        return refused();

    auto sig_file = from_base64(signature);
    if (!sig_file) return refused();
    auto sig_lines = lines_of(*sig_file);
    if (sig_lines.size() < 4 || !sig_lines[2].starts_with(kTrustedPrefix)) return refused();
    auto sig = from_base64(sig_lines[1]);
    auto global = from_base64(sig_lines[3]);
    // Here the sizes are 2 + 8 + 64 = 74 bytes for the package signature and a bare 64 for the
    // second one.
    if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global ||
        global->size() != crypto_sign_BYTES)
        return refused();
    // Only the prehashed form: the legacy one signs the whole package directly.
    if (sig->compare(0, 2, "ED") != 0) return refused();
    // A matching id only shows that the signature claims this key; the proof is the verification
    // below.
    if (sig->compare(2, kKeyIdBytes, *key, 2, kKeyIdBytes) != 0) return refused();

    const unsigned char* pk = bytes(*key, 2 + kKeyIdBytes);
    // The prehashed form signs the 64-byte unkeyed BLAKE2b hash, so hash length and missing key
    // must stay as they are.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    if (crypto_generichash(hash.data(), hash.size(),
                           reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                           nullptr, 0) != 0)
        return refused();
    if (crypto_sign_verify_detached(bytes(*sig, 2 + kKeyIdBytes), hash.data(), hash.size(), pk) !=
        0)
        return refused();

    std::string_view comment = sig_lines[2].substr(kTrustedPrefix.size());
    // The signed text is the 64 signature bytes followed by the comment without its prefix. This
    // binds the comment to this one signature, so it cannot be moved to another package.
    std::string signed_comment = sig->substr(2 + kKeyIdBytes) + std::string(comment);
    if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(),
                                    pk) != 0)
        return refused();
    // Must stay last: until the check above has passed, the comment is unproven text.
    if (!names_version(comment, version)) return refused();
    return {};
}

}  // namespace yuvo

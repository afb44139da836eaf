// Minisign signatures of update packages. The first byte picks the mode; the rest is split
// at NUL bytes.
//  0: signature file NUL package, checked against the product's own key, whose secret is
//     not here: no input may ever verify.
//  1: version NUL trusted comment NUL package, signed here with a fixed test key: the file
//     must verify exactly when the comment names that version, and never once one byte of
//     its signed part has changed.
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "main/update/signature.h"

using namespace yuvo;

namespace {

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::vector<std::string_view> split_nul(std::string_view text, std::size_t parts) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < parts) {
        auto nul = text.find('\0');
        if (nul == std::string_view::npos) break;
        out.push_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    out.push_back(text);
    return out;
}

// keys/update.pub, base64 as the settings carry it.
const std::string& product_key() {
    static const std::string key = base64(
        "untrusted comment: minisign public key 676540EC893033CE\n"
        "RWTOMzCJ7EBlZ1RUnfontBmm36ge2eJWUMaGgBJti0wA/2XJFk8tLFZO\n");
    return key;
}

struct TestKey {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08";
    std::string public_file;
};

const TestKey& test_key() {
    static const TestKey key = [] {
        TestKey k;
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed.fill(7);
        crypto_sign_seed_keypair(k.pk.data(), k.sk.data(), seed.data());
        std::string raw = "Ed" + k.id + std::string(k.pk.begin(), k.pk.end());
        k.public_file = base64("untrusted comment: test key\n" + base64(raw) + "\n");
        return k;
    }();
    return key;
}

// The signed part of a prehashed signature file: signature line, comment line, global line.
std::string signed_lines(std::string_view package, std::string_view comment) {
    const TestKey& key = test_key();
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                       nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), key.sk.data());
    std::string sig_bytes(sig.begin(), sig.end());
    std::string global_input = sig_bytes + std::string(comment);
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), key.sk.data());
    return base64("ED" + key.id + sig_bytes) + "\ntrusted comment: " + std::string(comment) + "\n" +
           base64(std::string(global.begin(), global.end())) + "\n";
}

bool names_token(std::string_view comment, const std::string& token) {
    std::size_t start = 0;
    while (start <= comment.size()) {
        auto end = comment.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = comment.size();
        if (comment.substr(start, end - start) == token) return true;
        start = end + 1;
    }
    return false;
}

void signed_by_test_key(std::string_view rest) {
    auto parts = split_nul(rest, 3);
    if (parts.size() < 3) return;
    const auto version = parts[0], comment = parts[1], package = parts[2];
    // A line break would end the comment line and make another file: refused either way.
    if (comment.find_first_of("\r\n") != std::string_view::npos) return;
    const std::string lines = signed_lines(package, comment);
    const std::string file = "untrusted comment: signature\n" + lines;
    const bool expected = names_token(comment, "version:" + std::string(version));
    const bool verified =
        verify_update_signature(package, test_key().public_file, base64(file), version).ok();
    fuzz::check(verified == expected, "the version binding of the trusted comment");
    if (!verified || lines.empty()) return;
    // Any change of a signed byte is refused; the byte is picked by the package's length.
    std::string changed = file;
    const std::size_t at = changed.size() - lines.size() + package.size() % (lines.size() - 1);
    changed[at] ^= 0x01;
    fuzz::check(!verify_update_signature(package, test_key().public_file, base64(changed), version),
                "a changed signature file still verifies");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto rest = fuzz::text_of(data + 1, size - 1);
    if (data[0] & 1) {
        signed_by_test_key(rest);
        return 0;
    }
    auto parts = split_nul(rest, 2);
    const std::string_view package = parts.size() > 1 ? parts[1] : std::string_view{};
    fuzz::check(!verify_update_signature(package, product_key(), base64(parts[0]), "1.2.3"),
                "a signature verified against a key whose secret is not here");
    return 0;
}

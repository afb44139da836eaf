#include "url/utf8.h"

#include <cstddef>

namespace yuvo::url {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 when the bytes there do not form one; on
// 0, `bad_end` is where the ill-formed prefix stops (the next byte to look at).
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t& bad_end) {
    const auto lead = static_cast<unsigned char>(s[at]);
    if (lead < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lower = 0xA0;  // overlong
        if (lead == 0xED) upper = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lower = 0x90;  // overlong
        if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
    } else {
        bad_end = at + 1;
        return 0;
    }
    std::size_t i = at + 1;
    for (std::size_t seen = 0; seen < need; ++seen, ++i) {
        if (i >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < lower || b > upper) break;
        lower = 0x80;
        upper = 0xBF;
    }
    if (i - at == need + 1) return need + 1;
    bad_end = i;
    return 0;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t bad_end = 0;
        if (std::size_t n = sequence_length(bytes, at, bad_end)) {
            out.append(bytes.substr(at, n));
            at += n;
        } else {
            out.append(kReplacement);
            at = bad_end;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t bad_end = 0;
        std::size_t n = sequence_length(bytes, at, bad_end);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

}  // namespace yuvo::url

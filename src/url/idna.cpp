#include "url/idna.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>

namespace yuvo::url {
namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

bool is_forbidden_domain_code_point(unsigned char c) {
    constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
    return c <= 0x1F || c == 0x7F ||
           kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool has_forbidden_domain_code_point(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        return is_forbidden_domain_code_point(static_cast<unsigned char>(c));
    });
}

// Unicode mapping (case folding, NFC, width), the Punycode conversion, and the check that an
// "xn--" label decodes to a valid label all happen inside libidn2.
std::optional<std::string> label_to_ascii(std::string_view label) {
    if (is_ascii(label) && !starts_with_ace_prefix(label)) {
        std::string out(label);
        std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
        return out;
    }
    std::string input(label);
    char* output = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()),
                            reinterpret_cast<std::uint8_t**>(&output),
                            IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) return std::nullopt;
    std::string out(output);
    idn2_free(output);
    return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // Mapping keeps every ASCII character but capitals, so a forbidden one would survive it;
    // refusing it first also keeps a NUL from cutting the C string handed to libidn2 short.
    if (has_forbidden_domain_code_point(domain)) return std::nullopt;
    // Label by label, so that libidn2's DNS length limit on a whole name (which addresses do
    // not have) cannot refuse a long name made of short labels.
    std::string result;
    for (;;) {
        auto dot = domain.find('.');
        auto label = label_to_ascii(domain.substr(0, dot));
        if (!label) return std::nullopt;
        result += *label;
        if (dot == std::string_view::npos) break;
        result += '.';
        domain.remove_prefix(dot + 1);
    }
    // Some Unicode characters map to forbidden ones (U+FF0F to "/").
    if (result.empty() || has_forbidden_domain_code_point(result)) return std::nullopt;
    return result;
}

}  // namespace yuvo::url

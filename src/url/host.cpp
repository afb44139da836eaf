/*
 * Turns the host part of an address into its serialised form. Brackets select IPv6, an opaque host
 * is only checked and percent-encoded, and the rest is decoded, converted to ASCII and then tested
 * for being an IPv4 address.
 */
#include "url/host.h"

#include "url/idna.h"
#include "url/ip.h"
#include "url/percent.h"
#include "url/utf8.h"

namespace yuvo::url {
namespace {

bool is_forbidden_host_code_point(char c) {
    // The length is given explicitly because the list starts with a NUL, which would otherwise end
    // the literal at once.
    constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
    return kForbidden.find(c) != std::string_view::npos;
}

std::optional<std::string> parse_opaque_host(std::string_view text) {
    for (char c : text)
        if (is_forbidden_host_code_point(c)) return std::nullopt;
    return percent_encode(text, EncodeSet::C0Control);
}

}  // namespace

std::optional<std::string> parse_host(std::string_view text, bool is_opaque) {
    if (text.starts_with('[')) {
        if (!text.ends_with(']')) return std::nullopt;
        auto address = parse_ipv6(text.substr(1, text.size() - 2));
        if (!address) return std::nullopt;
        return "[" + serialize_ipv6(*address) + "]";
    }
    if (is_opaque) return parse_opaque_host(text);

    std::string domain = percent_decode(text);
    // Decoding would turn ill-formed bytes into U+FFFD, which no domain may hold.
    if (!is_valid_utf8(domain)) return std::nullopt;
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    if (!ends_in_a_number(*ascii)) return ascii;
    auto address = parse_ipv4(*ascii);
    // A name that ends in a number is never kept as a domain: "1.2.3.4.5" is refused.
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
}

}  // namespace yuvo::url

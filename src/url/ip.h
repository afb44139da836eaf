// IPv4 and IPv6 hosts: the lenient written forms browsers accept, and the one canonical form
// they serialise to.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yuvo::url {

// Whether a domain's last label is numeric, which makes the whole domain an IPv4 address
// (valid or not): "1.2.3.4", "0x7f.1", "foo.09" (an invalid one).
bool ends_in_a_number(std::string_view domain);

// One to four dot-separated parts, each decimal, octal ("0" prefix) or hex ("0x" prefix);
// the last part fills the remaining bytes.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string serialize_ipv4(std::uint32_t address);

using Ipv6 = std::array<std::uint16_t, 8>;

// The text between the brackets.
std::optional<Ipv6> parse_ipv6(std::string_view text);
// Without brackets; the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const Ipv6& address);

}  // namespace yuvo::url

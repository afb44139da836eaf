// Parsing and serialisation of absolute addresses by the URL Standard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yuvo::url {

struct Url {
    std::string scheme;    // lower case, without ":"
    std::string username;  // percent-encoded as serialised
    std::string password;
    std::string host;  // serialised host ("127.0.0.1", "[::1]", "example.com"); empty: none
    bool has_host = false;
    std::optional<std::uint16_t> port;  // nullopt when absent or the scheme's default
    std::string path;                   // serialised path ("/a/b")
    std::optional<std::string> query;   // without "?"
    std::optional<std::string> fragment;  // without "#"

    std::string href() const;    // the whole serialised address
    std::string origin() const;  // "scheme://host[:port]" for http(s); "null" otherwise
};

// nullopt: not a valid absolute address.
std::optional<Url> parse(std::string_view input);

}  // namespace yuvo::url

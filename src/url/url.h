// Parsing and serialisation of absolute addresses the way browsers do it, so that the client
// judges an address exactly as the web view and the user's browser will.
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
    // Serialised host without port: "127.0.0.1", "[::1]", "example.com", "xn--bcher-kva.de".
    // "file:" addresses have the empty host; has_host is false when there is no host at all
    // ("javascript:x", "yuvoai:/x").
    std::string host;
    bool has_host = false;
    std::optional<std::uint16_t> port;  // nullopt when absent or the scheme's default
    // Serialised path: "/a/b" ("/" at least for http(s)), or for schemes such as
    // "javascript:" and "data:" the opaque rest of the address ("x" for "javascript:x").
    std::string path;
    std::optional<std::string> query;     // without "?"; "" for a bare "?"
    std::optional<std::string> fragment;  // without "#"; "" for a bare "#"

    std::string href() const;  // the whole serialised address
    // "scheme://host[:port]" for http, https, ws, wss and ftp; "null" otherwise.
    std::string origin() const;
};

// nullopt: not a valid absolute address. Leading and trailing controls and spaces are
// dropped and tabs and line breaks anywhere are removed first, as browsers do; callers that
// must refuse such characters check the raw text themselves. Ill-formed UTF-8 is read as
// U+FFFD.
std::optional<Url> parse(std::string_view input);

}  // namespace yuvo::url

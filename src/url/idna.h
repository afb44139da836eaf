// Domain names to their ASCII form: Unicode labels become "xn--" labels, letters lower case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace yuvo::url {

// `domain` is valid UTF-8, already percent-decoded. nullopt: not a usable domain (a label
// libidn2 refuses, an empty result, or a code point no domain may hold).
//
// libidn2 checks Unicode labels by IDNA2008, which is stricter than the browsers' UTS #46
// rules: it refuses, for example, emoji labels and labels with "--" in third and fourth place
// or a hyphen at either end. Such hosts fail here although a browser accepts them.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace yuvo::url

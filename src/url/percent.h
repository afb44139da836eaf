// Percent-encoding and -decoding of address components. Each component has its own set of
// bytes to encode; every byte outside printable ASCII is in every set.
#pragma once

#include <string>
#include <string_view>

namespace yuvo::url {

enum class EncodeSet {
    C0Control,  // opaque paths and opaque hosts
    Fragment,
    Query,         // query of non-special schemes
    SpecialQuery,  // query of special schemes: also "'"
    Path,
    Userinfo,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte` to `out`, as "%XX" when the set holds it.
void percent_encode_append(std::string& out, unsigned char byte, EncodeSet set);

std::string percent_encode(std::string_view bytes, EncodeSet set);

// "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace yuvo::url

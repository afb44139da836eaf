#pragma once

#include <cstddef>
#include <string>

namespace standin {

// The longest prefix of at most `bytes` that does not end inside a UTF-8 sequence: a cut
// character would make the answer's JSON unwritable.
inline std::string utf8_prefix(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

}  // namespace standin

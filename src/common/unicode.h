// Trimming by the Unicode White_Space property, for text bounds that count what a user typed
// rather than the blanks around it.
#pragma once

#include <cstddef>
#include <string_view>

namespace yuvo {

// True for the code points of the White_Space property (U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t c);

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `text[at]`, or 0 when
// none does: no overlong form, no surrogate, nothing past U+10FFFF (RFC 3629).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// True when `text` is well-formed UTF-8 throughout and none of its ASCII bytes is `refused`.
// One pass; plain ASCII, most of any text, needs no decoding.
template <class Refused>
bool is_valid_utf8_without(std::string_view text, Refused refused) {
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (refused(c)) return false;
            ++at;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// True when `text` is well-formed UTF-8 throughout.
inline bool is_valid_utf8(std::string_view text) {
    return is_valid_utf8_without(text, [](unsigned char) { return false; });
}

// `text` (UTF-8) without leading and trailing White_Space characters. A byte sequence that is
// not well-formed UTF-8 counts as a non-blank character, so trimming stops there.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace yuvo

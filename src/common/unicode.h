// Trimming by the Unicode White_Space property, for text bounds that count what a user typed
// rather than the blanks around it.
#pragma once

#include <cstddef>
#include <string_view>

namespace yuvo {

// True for the code points of the White_Space property (U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t c);

// True when `text` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view text);

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `text[at]`, or 0 when
// none does: no overlong form, no surrogate, nothing past U+10FFFF (RFC 3629).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// `text` (UTF-8) without leading and trailing White_Space characters. A byte sequence that is
// not well-formed UTF-8 counts as a non-blank character, so trimming stops there.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace yuvo

/*
 * Checks and decodes UTF-8 one sequence at a time. One routine only measures a sequence, for
 * callers that copy or validate bytes; the other also yields the code point, which trimming needs
 * to recognise white space. Both refuse the same malformed input, and both need a start position
 * inside the text.
 */
#include "common/unicode.h"

#include <cstddef>
#include <optional>

namespace yuvo {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The one well-formed UTF-8 sequence that starts at `text[at]`, if there is one.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) return Decoded{lead, 1};
    // C0 and C1 are left out, as they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i))) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return Decoded{cp, length};
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Returns 0 for a malformed or cut-off sequence. The second byte's range settles validity, so no
// code point is built.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const auto in = [](unsigned char b, unsigned char low, unsigned char high) {
        return b >= low && b <= high;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The range of the second byte, narrower after the leads that could start an overlong
    // form, a surrogate or a value past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (in(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        // F4 90 would already start 0x110000, one past the last code point.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length test comes first, so byte(1) is never read past the end.
    if (text.size() - at < length || !in(byte(1), low, high)) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!is_continuation(byte(i))) return 0;
    return length;
}

// Returns a view into the same text, empty when it is all white space. Malformed bytes count as
// content and stop the trimming on their side.
std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto d = decode_at(text, begin);
        if (!d || !is_unicode_white_space(d->code_point)) break;
        begin += d->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence: at most three continuation bytes.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        auto d = decode_at(text, start);
        // The sequence must end exactly at `end`. For a blank followed by a stray 0x80, the step
        // back reaches the blank, whose length of 1 falls short, so both bytes stay.
        if (!d || start + d->length != end || !is_unicode_white_space(d->code_point)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace yuvo

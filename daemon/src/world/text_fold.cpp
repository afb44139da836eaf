/*
 * Lower-cases UTF-8 text one code point at a time: fold_case finds a sequence's length, decode
 * turns it into a number, lower looks that up in a table of ranges, and encode writes it back. No
 * mapping here moves a letter to a different UTF-8 length, so the result has as many bytes as the
 * input. Nothing is kept between calls.
 */
#include "world/text_fold.h"

#include "common/unicode.h"

namespace standin {

namespace {

// A run of capitals whose small letters lie `delta` code points above, or (alternating) the
// capital at each even offset from `first` followed by its small letter.
struct Cased {
    // Both ends belong to the range.
    char32_t first, last;
    int delta;
    bool alternating;
};

// Ranges break wherever the distance or the even-odd pattern changes. 0xD7, for example, is left
// out between two Latin ranges because it is the multiplication sign and has no small form.
constexpr Cased kCased[] = {
    {U'A', U'Z', 32, false},   {0xC0, 0xD6, 32, false},       {0xD8, 0xDE, 32, false},
    {0x100, 0x12F, 1, true},   {0x132, 0x137, 1, true},       {0x139, 0x148, 1, true},
    {0x14A, 0x177, 1, true},   {0x179, 0x17E, 1, true},       {0x386, 0x386, 38, false},
    {0x388, 0x38A, 37, false}, {0x38C, 0x38C, 64, false},     {0x38E, 0x38F, 63, false},
    {0x391, 0x3A1, 32, false}, {0x3A3, 0x3AB, 32, false},     {0x3D8, 0x3EF, 1, true},
    {0x400, 0x40F, 80, false}, {0x410, 0x42F, 32, false},     {0x460, 0x481, 1, true},
    {0x48A, 0x4BF, 1, true},   {0x4C1, 0x4CE, 1, true},       {0x4D0, 0x52F, 1, true},
    {0x531, 0x556, 48, false}, {0x10A0, 0x10C5, 7264, false}, {0x1E00, 0x1E95, 1, true},
    {0x1EA0, 0x1EFF, 1, true},
};

char32_t lower(char32_t c) {
    // These two fit no row: the small letter of the first lies below it, and that of the second
    // lies 15 above, between ranges that step by one.
    if (c == 0x178) return 0xFF;   // Ÿ
    if (c == 0x4C0) return 0x4CF;  // Ӏ
    for (const Cased& r : kCased) {
        if (c < r.first || c > r.last) continue;
        // An odd offset is already a small letter: 0x100 becomes 0x101, while 0x101 stays.
        if (r.alternating && (c - r.first) % 2 != 0) return c;
        return c + static_cast<char32_t>(r.delta);
    }
    return c;
}

// Needs the non-zero length found for this position; it checks nothing itself.
char32_t decode(std::string_view s, size_t at, size_t length) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
    if (length == 1) return byte(0);
    // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. Bytes D0 90 give 0x10, then 0x10 * 64 + 0x10 = 0x410.
    char32_t c = byte(0) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

void encode(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = yuvo::utf8_sequence_length(text, at);
        // Copying a single byte and going on lets the letters after a malformed byte still be
        // folded.
        if (length == 0) {
            out += text[at++];
            continue;
        }
        encode(out, lower(decode(text, at, length)));
        at += length;
    }
    return out;
}

}  // namespace standin

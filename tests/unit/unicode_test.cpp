#include "common/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace yuvo {
namespace {

TEST(UnicodeTrim, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"alice", "alice"},
        {" \t\n\v\f\ralice\r\n", "alice"},
        {"\xC2\x85\xC2\xA0"
         "alice"
         "\xE1\x9A\x80",
         "alice"},  // U+0085 U+00A0 U+1680
        {"\xE2\x80\x80\xE2\x80\x8A"
         "a b"
         "\xE2\x80\xA8\xE2\x80\xA9",
         "a b"},  // U+2000 U+200A U+2028 U+2029
        {"\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"
         "x"
         "\xE3\x80\x80",
         "x"},  // U+202F U+205F U+3000
        {"  ", ""},
        {"\xE3\x80\x80", ""},
        // Not White_Space: zero width space U+200B, U+FEFF, U+180E.
        {"\xE2\x80\x8B"
         "a"
         "\xEF\xBB\xBF",
         "\xE2\x80\x8B"
         "a"
         "\xEF\xBB\xBF"},
        {"\xE1\xA0\x8E", "\xE1\xA0\x8E"},
        // An ill-formed tail or a stray continuation byte is content, not white space.
        {" a\xE2\x80", "a\xE2\x80"},
        {"\x80 ", "\x80"},
        {" \xC0\xA0 ", "\xC0\xA0"},  // overlong spelling of a blank
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
    }
}

TEST(UnicodeTrim, ValidatesUtf8) {
    EXPECT_TRUE(is_valid_utf8("plain \xD0\x90\xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
    EXPECT_FALSE(is_valid_utf8("ab\xC3"));
}

TEST(UnicodeTrim, MeasuresEachSequenceByTheRangesOfRfc3629) {
    struct Case {
        std::string_view text;
        std::size_t length;  // 0: no well-formed sequence starts there
    };
    const Case cases[] = {
        {"a", 1},
        {"\x7F", 1},
        {"\xC2\x80", 2},
        {"\xDF\xBF", 2},
        {"\xC1\xBF", 0},  // overlong
        {"\xE0\xA0\x80", 3},
        {"\xE0\x9F\xBF", 0},  // overlong
        {"\xED\x9F\xBF", 3},
        {"\xED\xA0\x80", 0},  // a surrogate
        {"\xEE\x80\x80", 3},
        {"\xF0\x90\x80\x80", 4},
        {"\xF0\x8F\xBF\xBF", 0},  // overlong
        {"\xF4\x8F\xBF\xBF", 4},
        {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"\x80", 0},
        {"\xE2\x82", 0},  // cut short
        {"\xE2\x28\xA1", 0},
        {"\xF0\x9F\x98\x28", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_sequence_length(c.text, 0), c.length) << c.text;
        EXPECT_EQ(utf8_sequence_length(std::string("x") + std::string(c.text), 1), c.length);
        EXPECT_EQ(is_valid_utf8(c.text), c.length == c.text.size()) << c.text;
    }
}

}  // namespace
}  // namespace yuvo

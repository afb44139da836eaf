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

}  // namespace
}  // namespace yuvo

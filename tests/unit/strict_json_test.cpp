#include <gtest/gtest.h>

#include "common/strict_json.h"

namespace yuvo {
namespace {

TEST(StrictJson, AcceptsOneValueWithSurroundingWhiteSpace) {
    auto v = parse_strict_json(" {\"a\":1,\"b\":{\"a\":2},\"c\":[{\"a\":3},{\"a\":4}]}\n");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["b"]["a"], 2);
    EXPECT_EQ((*v)["c"][1]["a"], 4);
}

TEST(StrictJson, RejectsWhatALenientReaderWouldLetThrough) {
    const std::string cases[] = {
        "\xEF\xBB\xBF{\"a\":1}",      // byte-order mark
        "{\"a\":1,\"a\":1}",          // repeated key
        "{\"o\":{\"k\":1,\"k\":2}}",  // repeated key in a nested object
        "{\"a\":1}x",                 // trailing text
        "{\"a\":1} {}",               // a second value
        "{\"a\":\"\xC3\x28\"}",       // ill-formed UTF-8
        "",                           // nothing
        "{\"a\":1,}",                 // trailing comma
        "{\"a\":1 /* c */}",          // comment
    };
    for (const auto& text : cases) EXPECT_FALSE(parse_strict_json(text)) << text;
}

}  // namespace
}  // namespace yuvo

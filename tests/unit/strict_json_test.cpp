#include <gtest/gtest.h>

#include "common/strict_json.h"

namespace yuvo {
namespace {

TEST(StrictJson, AcceptsOneValueWithSurroundingWhiteSpace) {
    auto v = parse_strict_json(" {\"a\":1,\"b\":{\"a\":2},\"c\":[{\"a\":3},{\"a\":4}]}\n", {"a"});
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["b"]["a"], 2);
    EXPECT_EQ((*v)["c"][1]["a"], 4);
}

TEST(StrictJson, RejectsWhatALenientReaderWouldLetThrough) {
    const std::string cases[] = {
        "\xEF\xBB\xBF{\"a\":1}",              // byte-order mark
        "{\"a\":1,\"a\":1}",                  // a record key twice
        "{\"a\":1,\"x\":{\"a\":1},\"a\":2}",  // ... with the same name nested in between
        "{\"a\":1}x",                         // trailing text
        "{\"a\":1} {}",                       // a second value
        "{\"a\":\"\xC3\x28\"}",               // ill-formed UTF-8
        "{\"x\":{\"k\":\"\xC3\x28\"}}",       // ... inside a skipped value
        "{\"x\":{\"k\":1,}}",                 // a skipped value must be JSON too
        "",                                   // nothing
        "{\"a\":1,}",                         // trailing comma
        "{\"a\":1 /* c */}",                  // comment
    };
    for (const auto& text : cases) EXPECT_FALSE(parse_strict_json(text, {"a", "b"})) << text;
}

// JSON lets a name repeat; only the record's own keys are held to once.
TEST(StrictJson, NamesOutsideTheRecordKeysMayRepeat) {
    const std::string cases[] = {
        "{\"a\":1,\"x\":1,\"x\":[2]}",          // an unknown key twice
        "{\"a\":1,\"x\":{\"k\":1,\"k\":2}}",    // a repeat inside an unknown key's value
        "{\"a\":1,\"x\":{\"a\":1,\"a\":2}}",    // a record key's name, nested
        "{\"a\":1,\"x\":[{\"b\":1,\"b\":2}]}",  // ... inside an array
        "[{\"a\":1,\"a\":2}]",                  // no top-level object: no record keys
        "{\"a\":1,\"A\":1,\"A\":2}",            // names are compared byte for byte
    };
    for (const auto& text : cases) EXPECT_TRUE(parse_strict_json(text, {"a", "b"})) << text;
}

}  // namespace
}  // namespace yuvo

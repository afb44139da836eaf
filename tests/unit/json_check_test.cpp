// A text judged plain goes to the page as it came, so the check may refuse JSON (a full read
// then decides) but must never pass what the library would not read, or read differently.
#include "common/json_check.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/verbatim_json.h"
#include "main/daemon/daemon_request.h"

namespace yuvo {
namespace {

TEST(PlainJsonText, PassesOnlyJsonEveryReaderReadsAlike) {
    const std::string plain[] = {
        "{}",
        " [ ] ",
        "\t\r\n{\"a\" : [1, -2, 3.25, -0.5, 1e9, 2E-7, 0, true, false, null]}\n",
        R"({"messages":[{"id":"m1","text":"Привет, мир 😀","meta":{}}],"has_more":false})",
        R"("escapes \" \\ \/ \b \f \n \r \t \u0041 \u00e9 \uFFFF")",
        "123456789012345678901234567890",
        R"({"k":1,"k":2})",  // the last wins in every reader
    };
    for (const auto& text : plain) {
        EXPECT_TRUE(is_plain_json_text(text, 512)) << text;
        EXPECT_FALSE(Json::parse(text, nullptr, false).is_discarded()) << text;
    }

    const std::string refused[] = {
        "",
        " ",
        "{",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{1:2}",
        "[1] [2]",
        "01",
        "1.",
        ".5",
        "+1",
        "1e",
        "tru",
        "nulls",
        "\"unterminated",
        "\"tab\tinside\"",
        "\"\\x41\"",
        "\"\\u12G4\"",
        "\"bad \xFF byte\"",
        "\"overlong \xC0\xAF\"",
        "\"encoded surrogate \xED\xA0\x80\"",
        "\"past U+10FFFF \xF4\x90\x80\x80\"",
        "\"cut \xE2\x82\"",
        // JSON, but left to a full read:
        R"("\ud83d\ude00")",
        "-0",
        "1e400",
        "0.00000000000000000000000000000000000000001",
    };
    for (const auto& text : refused) EXPECT_FALSE(is_plain_json_text(text, 512)) << text;
}

TEST(PlainJsonText, NestingIsCountedWithoutRecursion) {
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_TRUE(is_plain_json_text(nested(512), 512));
    EXPECT_FALSE(is_plain_json_text(nested(513), 512));
    EXPECT_TRUE(is_plain_json_text("[{\"a\":[{}]}]", 4));
    EXPECT_FALSE(is_plain_json_text("[{\"a\":[{\"b\":[]}]}]", 4));
    EXPECT_FALSE(is_plain_json_text(std::string(1'000'000, '['), 1'000'000 - 1));
}

TEST(PassedOnAnswers, APlainSuccessComesBackAsItCameAndEverythingElseAsBefore) {
    struct Case {
        long status;
        std::string body;
        bool verbatim;
        std::string expected;  // the page's answer text, or the error
    };
    const std::string list = "{ \"chats\" : [ {\"id\":\"c1\",\"title\":\"Заметки\"} ] }";
    const Case cases[] = {
        {200, list, true, list},
        {201, " [1, 2.50] ", true, " [1, 2.50] "},
        // A full read decides what is not plain, as without passing on.
        {200, R"({"emoji":"\ud83d\ude00"})", false, "{\"emoji\":\"😀\"}"},
        {200, "\xEF\xBB\xBF{}", false, "desktop_daemon_response_invalid"},
        {200, "{\"a\":", false, "desktop_daemon_response_invalid"},
        {404, R"({"detail":"chat_not_found: c9"})", false, "chat_not_found: c9"},
        {500, "[]", false, "desktop_daemon_request_failed"},
    };
    for (const auto& c : cases) {
        auto mapped = map_daemon_answer({c.status, c.body}, /*pass_on=*/true);
        const std::string got = mapped ? write_json(*mapped) : mapped.error();
        EXPECT_EQ(got, c.expected) << c.body;
        EXPECT_EQ(mapped && is_verbatim_json(*mapped), c.verbatim) << c.body;
        // Read as the page reads it, the value is the one a full read gives.
        auto read = map_daemon_answer({c.status, c.body});
        ASSERT_EQ(bool(mapped), bool(read)) << c.body;
        if (read) {
            EXPECT_EQ(Json::parse(got), *read) << c.body;
            EXPECT_EQ(settled_json(*mapped), *read) << c.body;
        }
    }
}

}  // namespace
}  // namespace yuvo

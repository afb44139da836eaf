// The pure rules behind the chat and work commands.
#include <gtest/gtest.h>

#include <type_traits>

#include "common/query_encoding.h"
#include "common/sorted_json.h"
#include "main/chat/chat_rules.h"
#include "main/daemon/daemon_request.h"
#include "main/daemon/execution_settings_path.h"
#include "main/daemon/service_path.h"
#include "main/work/work_rules.h"

namespace yuvo {
namespace {

TEST(QueryEncoding, KeepsOnlyUnreservedBytesAndWritesUpperCaseHex) {
    // Encoding goes byte by byte, so "ю", two bytes in UTF-8, comes out as %D1%8E.
    const std::pair<std::string, std::string> cases[] = {
        {"Az09-._~", "Az09-._~"},
        {"a b/ю", "a%20b%2F%D1%8E"},
        {"?&=#%+", "%3F%26%3D%23%25%2B"},
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(encode_query_text(in), out) << in;
}

TEST(RelativePath, FollowsTheSyntacticRuleInOrder) {
    // The length is given because a plain C string would end at the NUL and leave just "a".
    const std::string nul("a\0b", 3);
    // Each row holds the path, whether "." may stand for the root, and the verdict. Apart from
    // ".", refused rows allow the root and accepted rows do not, so a flag that affected other
    // paths would show up.
    const std::tuple<std::string, bool, bool> cases[] = {
        {".", true, true},
        {".", false, false},
        {"", true, false},
        {"/docs", true, false},
        {"docs/", true, false},
        {"docs//n", true, false},
        {"./docs", true, false},
        {"docs/./a", true, false},
        {"..", true, false},
        {"docs/../a", true, false},
        {"a\\b", true, false},
        {nul, true, false},
        {std::string(2049, 'p'), true, false},
        {std::string(2048, 'p'), false, true},
        {"...", false, true},
        {".git/config", false, true},
        {"C:/x", false, true},
        {"docs/Заметки.md", false, true},
        {"docs/main file.txt", false, true},
    };
    // The message is cut to 40 bytes because two rows are over two thousand characters long.
    for (const auto& [path, root, valid] : cases)
        EXPECT_EQ(validate_relative_path(path, root), valid) << path.substr(0, 40) << " " << root;
}

TEST(TextRules, CursorsDigestsRequestIdsAndHandOffCodes) {
    EXPECT_TRUE(is_stream_cursor("12-3"));
    // The length limit covers the whole cursor: 40 digits, the hyphen and 39 digits make 80
    // characters and pass, while one digit more makes 81 and is refused below.
    EXPECT_TRUE(is_stream_cursor(std::string(40, '1') + "-" + std::string(39, '2')));
    for (const char* bad : {"12", "-3", "12-", "1-2-3", "a-1", "17_4", "", "1 -2"})
        EXPECT_FALSE(is_stream_cursor(bad)) << bad;
    EXPECT_FALSE(is_stream_cursor(std::string(40, '1') + "-" + std::string(40, '2')));

    // 512 characters is the longest message cursor, and an empty one is refused. Hyphen and
    // underscore are allowed beside letters and digits, but not a dot or a percent sign.
    EXPECT_TRUE(is_message_cursor(std::string(512, 'a')));
    EXPECT_TRUE(is_message_cursor("Ab_-9"));
    for (const std::string& bad :
         {std::string(513, 'a'), std::string("a.b"), std::string("a%b"), std::string("")})
        EXPECT_FALSE(is_message_cursor(bad)) << bad.size();

    // Both letter cases count as hex, but the length must be exactly 64: 63 and 65 fail, and so
    // does a 64th character outside the hex digits.
    EXPECT_TRUE(is_hex_digest(std::string(64, 'F')));
    EXPECT_TRUE(is_hex_digest(std::string(32, 'a') + std::string(32, '9')));
    for (const std::string& bad :
         {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"})
        EXPECT_FALSE(is_hex_digest(bad)) << bad;

    // "req-0001" has 8 characters, the shortest accepted length; "req-001" has 7 and fails. The
    // upper end is 64.
    EXPECT_TRUE(is_valid_request_id("req-0001"));
    EXPECT_TRUE(is_valid_request_id(std::string(64, '_')));
    for (const std::string& bad : {std::string("req-001"), std::string(65, 'r'),
                                   std::string("req.0001"), std::string("req:0001")})
        EXPECT_FALSE(is_valid_request_id(bad)) << bad;

    // A code has exactly 48 characters. Most bad ones drop the first character and add another,
    // which keeps the length at 48, so only the odd character can be the reason for refusal.
    const std::string code(48, 'Z');
    EXPECT_TRUE(is_valid_handoff_code(code));
    for (const std::string& bad :
         {code.substr(1), code + "a", " " + code.substr(1), code.substr(1) + "+",
          code.substr(1) + "/", code.substr(1) + "="})
        EXPECT_FALSE(is_valid_handoff_code(bad)) << bad;
}

TEST(SortedJson, SortsKeysAtEveryLevelAndKeepsArrays) {
    // Upper case sorts before lower case in byte order, so "B" goes ahead of "a". Objects inside
    // the array are sorted too, while the array's elements keep their places.
    const Json value = Json::parse(R"({"b":[{"z":1,"a":2},3],"a":{"y":null,"x":"é"},"B":0})");
    EXPECT_EQ(sorted_keys(value).dump(), R"({"B":0,"a":{"x":"é","y":null},"b":[{"a":2,"z":1},3]})");
    // Byte order: "é" (0xC3...) after every ASCII key.
    EXPECT_EQ(compact_sorted_text(Json{{"é", 1}, {"z", 2}}), R"({"z":2,"é":1})");
    EXPECT_EQ(compact_sorted_text(Json{{"t", "\"\n"}}).size(), 12u);  // {"t":"\"\n"}
}

// Only the builder makes a path: no string, spliced together or written out, stands in for one.
static_assert(!std::is_constructible_v<ServicePath, std::string>);
static_assert(!std::is_constructible_v<ServicePath, const char*>);
// The checks above close explicit construction; this one closes the silent conversion that would
// let a string be passed where a ServicePath is expected.
static_assert(!std::is_convertible_v<std::string, ServicePath>);

TEST(ServicePath, BuildsPathsThePathGuardAccepts) {
    // Separators inside query text are percent-encoded and dots are kept, so "../x" becomes
    // "..%2Fx" and cannot add a path segment. A number is written as it is, sign included.
    const std::string nasty = "a/../b?c=d&e\\f//g";
    const std::string path =
        service_path({"work", "tasks", "t1", "repository", "search"},
                     {text("q", nasty), text("path", "../x"), number("limit", -3)})
            .text();
    EXPECT_EQ(path,
              "/v1/work/tasks/t1/repository/search?q=a%2F..%2Fb%3Fc%3Dd%26e%5Cf%2F%2Fg&path=..%2Fx"
              "&limit=-3");
    EXPECT_TRUE(check_daemon_path(path));
    // Ids pass the id rule, which lets "." and ".." through: the guard denies those.
    EXPECT_FALSE(check_daemon_path(service_path({"chat", "chats", "..", "delete"}).text()));
}

TEST(ExecutionSettingsPath, ChoosesTheScopeByTheChatId) {
    // No id at all selects the general settings; an id selects that chat's own path, with dot,
    // colon, hyphen and underscore written unencoded.
    EXPECT_EQ(execution_settings_path(std::nullopt)->text(), "/v1/work/execution-settings");
    EXPECT_EQ(execution_settings_path("c-1.a:b_")->text(),
              "/v1/chat/chats/c-1.a:b_/execution-settings");
    // An empty string is a bad id, not a missing one: falling back to the general path here would
    // act on the settings of the wrong scope. 161 characters is over the length limit.
    for (const std::string& bad : {std::string(), std::string(161, 'a'), std::string("a/b")})
        EXPECT_EQ(execution_settings_path(bad).error(), "desktop_chat_id_invalid");
}

}  // namespace
}  // namespace yuvo

// The workspace, integration, origin, MCP, device and access commands against the real
// stand-in: refused arguments answer their code and send nothing; accepted ones put exactly
// the expected method, path and body on the wire; the service's answers come back unchanged.
#include <gtest/gtest.h>

#include "service/signed_in_fixture.h"

namespace yuvo::service_test {
namespace {

class Workspaces : public SignedIn {};

// Repeats a whole string, as std::string(n, c) cannot do for a letter of two bytes. The count is
// in units: repeat(cyr, 257) is 514 bytes.
std::string repeat(const std::string& unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Takes base by value, so shared bases such as kHttp stay unchanged. Keys are replaced or added
// one level deep: a nested object is replaced whole, not merged.
Json with(Json base, const Json& changes) {
    for (const auto& [k, v] : changes.items()) base[k] = v;
    return base;
}

const std::string cyr = "\xD0\xB6";  // one Cyrillic letter, two bytes
// 8 characters * 20 = 160 bytes, the longest id accepted; id161 is one byte over. id160 must stay
// declared first, because id161 is built from it at start-up.
const std::string id160 = repeat("aZ09-.:_", 20), id161 = id160 + "a";
const Json kStdio = {{"workspaceId", "ws-demo"},
                     {"serverId", "local_tools"},
                     {"selectionId", "pick-1-2-3"},
                     {"args", Json::array()}};
const Json kHttp = {{"workspaceId", "ws-demo"},
                    {"serverId", "s1"},
                    {"url", "https://x.test/mcp"},
                    {"allowLocal", false}};

// One refused call and the exact code it must answer. The pointers refer to string literals, which
// outlive refused_cases; a c_str() of a local string there would dangle.
struct Refused {
    const char* command;
    Json args;
    const char* code;
};

std::vector<Refused> refused_cases() {
    std::vector<Refused> out;
    // Five ways for an id to be wrong: one byte too long, empty, a slash, a space, and a letter
    // outside ASCII. The slash matters because ids become part of the request path.
    for (const std::string& bad :
         {id161, std::string(), std::string("a/b"), std::string("a b"), std::string("\xC3\xA9")}) {
        const Json ws = {{"workspaceId", bad}};
        // The commands in this list share one code for a bad workspace id; the blocks after it
        // expect the code of their own command instead.
        for (const auto& [command, rest] : std::vector<std::pair<const char*, Json>>{
                 {"desktop_qualify_workspace", Json::object()},
                 {"desktop_remove_workspace", Json::object()},
                 {"desktop_set_workspace_execution", {{"enabled", false}}},
                 // An invalid id is reported before an invalid mode.
                 {"desktop_set_workspace_git", {{"mode", "x"}}},
                 {"desktop_workspace_integrations", Json::object()},
                 {"desktop_set_workspace_integrations", {{"browser", true}, {"mcp", true}}}})
            out.push_back({command, with(rest, ws), "desktop_workspace_id_invalid"});
        out.push_back({"desktop_add_browser_origin",
                       with(ws, {{"origin", "https://a.b"}, {"allowLoopback", false}}),
                       "desktop_browser_origin_invalid"});
        out.push_back({"desktop_remove_browser_origin", with(ws, {{"origin", "https://a.b"}}),
                       "desktop_browser_origin_invalid"});
        out.push_back({"desktop_add_mcp_http", with(kHttp, ws), "desktop_mcp_http_invalid"});
        out.push_back(
            {"desktop_add_mcp_http", with(kHttp, {{"serverId", bad}}), "desktop_mcp_http_invalid"});
        for (const char* command : {"desktop_test_mcp", "desktop_remove_mcp"}) {
            out.push_back({command, with(ws, {{"serverId", "s1"}}), "desktop_mcp_id_invalid"});
            out.push_back({command,
                           {{"workspaceId", "ws-demo"}, {"serverId", bad}},
                           "desktop_mcp_id_invalid"});
        }
        for (const char* key : {"workspaceId", "serverId", "selectionId"})
            out.push_back(
                {"desktop_add_mcp_stdio", with(kStdio, {{key, bad}}), "desktop_mcp_stdio_invalid"});
    }
    // Modes are matched exactly: another case, a hyphen for the underscore of pull_request, a
    // trailing space and an empty string are refused.
    for (const char* mode : {"Read", "pull-request", "read ", ""})
        out.push_back({"desktop_set_workspace_git",
                       {{"workspaceId", "ws-demo"}, {"mode", mode}},
                       "desktop_git_mode_invalid"});
    // Both are over the limit of 512 bytes. The second has 257 letters but 2 * 257 = 514 bytes, so
    // a check that counted letters would let it through.
    for (const std::string& origin : {std::string(513, 'o'), repeat(cyr, 257)}) {
        out.push_back({"desktop_add_browser_origin",
                       {{"workspaceId", "ws-demo"}, {"origin", origin}, {"allowLoopback", true}},
                       "desktop_browser_origin_invalid"});
        out.push_back({"desktop_remove_browser_origin",
                       {{"workspaceId", "ws-demo"}, {"origin", origin}},
                       "desktop_browser_origin_invalid"});
    }
    // 97 bytes is one too many for the id of a server being added, while desktop_test_mcp takes an
    // id of 160.
    out.push_back({"desktop_add_mcp_http", with(kHttp, {{"serverId", std::string(97, 's')}}),
                   "desktop_mcp_http_invalid"});
    // 1999 + 2 = 2001 bytes in 2000 letters: one over the limit of 2000, because bytes are what
    // count.
    out.push_back({"desktop_add_mcp_http", with(kHttp, {{"url", std::string(1999, 'u') + cyr}}),
                   "desktop_mcp_http_invalid"});
    // In order: 17 arguments, one of 513 bytes, then tab, newline, U+0085, DEL and U+009F. The tab
    // stands in the second argument, so the check must go past the first; a test for bytes below
    // 0x20 would miss the last three.
    for (const Json& args : {Json(std::vector<std::string>(17, "a")), Json({std::string(513, 'a')}),
                             Json({"ok", "a\tb"}), Json({"a\nb"}), Json({"a\xC2\x85"}),
                             Json({"\x7F"}), Json({"\xC2\x9F"})})
        out.push_back(
            {"desktop_add_mcp_stdio", with(kStdio, {{"args", args}}), "desktop_mcp_stdio_invalid"});
    out.push_back({"desktop_add_mcp_stdio", with(kStdio, {{"serverId", std::string(97, 's')}}),
                   "desktop_mcp_stdio_invalid"});

    // An object payload is valid and an array is not, yet both rows expect the action's code: the
    // action is checked before the payload.
    for (const char* action : {"List", "delete", "", "list "}) {
        out.push_back({"desktop_mcp_connections",
                       {{"action", action}, {"payload", Json::object()}},
                       "desktop_mcp_action_invalid"});
        out.push_back({"desktop_mcp_connections",
                       {{"action", action}, {"payload", Json::array()}},
                       "desktop_mcp_action_invalid"});
    }
    // The payload must be an object, even for list, which sends no body. Null is not among these
    // values because list accepts it as no payload.
    for (const Json& payload : {Json::array(), Json("x"), Json(1), Json(true)})
        for (const char* action : {"list", "save"})
            out.push_back({"desktop_mcp_connections",
                           {{"action", action}, {"payload", payload}},
                           "desktop_mcp_config_invalid"});
    return out;
}

TEST_F(Workspaces, RefusedArgumentsAnswerTheirCodeAndSendNothing) {
    for (const auto& c : refused_cases()) {
        // Cut to 160 bytes so that a failure on a 2001-byte url stays readable. dump() throws on
        // malformed UTF-8, so the bad values must still be well-formed.
        const std::string shown = c.args.dump().substr(0, 160);
        EXPECT_EQ(refusal(c.command, c.args), c.code) << c.command << " " << shown;
    }
}

// A missing field or one of the wrong type fails while the arguments are decoded, with a message
// in place of a code. The string "true" is not converted to a boolean.
TEST_F(Workspaces, UndecodableArgumentsNeverReachABody) {
    const std::pair<const char*, Json> cases[] = {
        {"desktop_set_access_preferences", Json::object()},
        {"desktop_add_browser_origin",
         {{"workspaceId", "ws-demo"}, {"origin", "https://a.b"}, {"allowLoopback", "true"}}},
        {"desktop_add_browser_origin", {{"workspaceId", "ws-demo"}, {"origin", "https://a.b"}}},
        {"desktop_set_workspace_integrations", {{"workspaceId", "ws-demo"}, {"browser", true}}},
        {"desktop_set_workspace_execution", {{"workspaceId", "ws-demo"}, {"enabled", "false"}}},
        {"desktop_add_mcp_http", with(kHttp, {{"allowLocal", "yes"}})},
        {"desktop_add_mcp_stdio", with(kStdio, {{"args", {1}}})},
    };
    for (const auto& [command, args] : cases)
        EXPECT_TRUE(refusal(command, args).starts_with("invalid args")) << command;
}

// One accepted call and the request it must produce. The body is text, so key order and spacing
// count; it is empty for GET and {} for a POST with nothing to send.
struct Case {
    const char* command;
    Json args;
    std::string method, path, body;
};

TEST_F(Workspaces, CommandsSendTheirRequestWithSortedCompactBodies) {
    const std::string W = "/v1/workspaces/ws-demo", I = W + "/integrations";
    // Keys are out of order at each level, also inside the array, so the remove row shows that
    // sorting goes all the way down.
    const std::string payload =
        R"({"server_id":"mcp-x","name":"Ж","url":"u","nested":{"b":1,"a":[{"d":1,"c":2}]}})";
    // What the rows fix: allowLoopback becomes allow_loopback; spaces around an origin or url are
    // kept, and an empty origin goes out; list drops its payload, while test without one sends {};
    // preferences are forwarded as they are, even 42 or null. Expected bodies must be written with
    // sorted keys.
    const Case cases[] = {
        {"desktop_workspaces", Json::object(), "GET", "/v1/workspaces", ""},
        {"desktop_qualify_workspace",
         {{"workspaceId", id160}},
         "POST",
         "/v1/workspaces/" + id160 + "/qualify",
         "{}"},
        {"desktop_qualify_workspace", {{"workspaceId", "ws-demo"}}, "POST", W + "/qualify", "{}"},
        {"desktop_set_workspace_execution",
         {{"workspaceId", "ws-demo"}, {"enabled", false}},
         "POST",
         W + "/execution",
         R"({"enabled":false})"},
        {"desktop_set_workspace_git",
         {{"workspaceId", "ws-demo"}, {"mode", "pull_request"}},
         "POST",
         W + "/git",
         R"({"mode":"pull_request"})"},
        {"desktop_workspace_integrations", {{"workspaceId", "ws-demo"}}, "GET", I, ""},
        {"desktop_set_workspace_integrations",
         {{"workspaceId", "ws-demo"}, {"mcp", false}, {"browser", false}},
         "POST",
         I,
         R"({"browser":false,"mcp":false})"},
        {"desktop_add_browser_origin",
         {{"workspaceId", "ws-demo"}, {"origin", " https://a.b "}, {"allowLoopback", false}},
         "POST",
         I + "/origin",
         R"({"allow_loopback":false,"origin":" https://a.b "})"},
        {"desktop_add_browser_origin",
         {{"workspaceId", "ws-demo"}, {"origin", ""}, {"allowLoopback", true}},
         "POST",
         I + "/origin",
         R"({"allow_loopback":true,"origin":""})"},
        {"desktop_remove_browser_origin",
         {{"workspaceId", "ws-demo"}, {"origin", "Ю"}},
         "POST",
         I + "/origin/remove",
         R"({"origin":"Ю"})"},
        {"desktop_add_mcp_http",
         with(kHttp, {{"url", " http://localhost:1/ "}, {"allowLocal", true}}), "POST",
         I + "/mcp/http", R"({"allow_local":true,"server_id":"s1","url":" http://localhost:1/ "})"},
        {"desktop_test_mcp",
         {{"workspaceId", "ws-demo"}, {"serverId", "issues"}},
         "POST",
         I + "/mcp/issues/test",
         "{}"},
        {"desktop_remove_mcp",
         {{"workspaceId", "ws-demo"}, {"serverId", std::string(97, 's')}},
         "POST",
         I + "/mcp/" + std::string(97, 's') + "/remove",
         "{}"},
        {"desktop_test_mcp",
         {{"workspaceId", "ws-demo"}, {"serverId", id160}},
         "POST",
         I + "/mcp/" + id160 + "/test",
         "{}"},
        {"desktop_mcp_connections", {{"action", "list"}}, "GET", "/v1/mcp/connections", ""},
        {"desktop_mcp_connections",
         {{"action", "list"}, {"payload", nullptr}},
         "GET",
         "/v1/mcp/connections",
         ""},
        {"desktop_mcp_connections",
         {{"action", "list"}, {"payload", {{"x", 1}}}},
         "GET",
         "/v1/mcp/connections",
         ""},
        {"desktop_mcp_connections", {{"action", "test"}}, "POST", "/v1/mcp/connections/test", "{}"},
        {"desktop_mcp_connections",
         {{"action", "save"}, {"payload", Json::parse(R"({"b":1,"a":{"d":1,"c":2}})")}},
         "POST",
         "/v1/mcp/connections/save",
         R"({"a":{"c":2,"d":1},"b":1})"},
        {"desktop_mcp_connections",
         {{"action", "remove"}, {"payload", Json::parse(payload)}},
         "POST",
         "/v1/mcp/connections/remove",
         R"({"name":"Ж","nested":{"a":[{"c":2,"d":1}],"b":1},"server_id":"mcp-x","url":"u"})"},
        {"desktop_mcp_connections",
         {{"action", "enabled"}, {"payload", {{"server_id", "x"}}}},
         "POST",
         "/v1/mcp/connections/enabled",
         R"({"server_id":"x"})"},
        {"desktop_local_device_status", Json::object(), "GET", "/v1/local-device", ""},
        {"desktop_local_device_pairing", Json::object(), "GET", "/v1/local-device/pairing", ""},
        {"desktop_access_preferences", Json::object(), "GET", "/v1/access", ""},
        {"desktop_pair_local_device", Json::object(), "POST", "/v1/local-device/pair", "{}"},
        {"desktop_local_device_restart", Json::object(), "POST", "/v1/local-device/restart", "{}"},
        {"desktop_local_device_stop", Json::object(), "POST", "/v1/local-device/stop", "{}"},
        {"desktop_local_device_start", Json::object(), "POST", "/v1/local-device/start", "{}"},
        {"desktop_unpair_local_device", Json::object(), "POST", "/v1/local-device/unpair", "{}"},
        {"desktop_prepare_computer", Json::object(), "POST", "/v1/access/computer", "{}"},
        {"desktop_set_access_preferences",
         {{"preferences", {{"mode", "full"}}}},
         "PATCH",
         "/v1/access",
         R"({"mode":"full"})"},
        {"desktop_set_access_preferences", {{"preferences", 42}}, "PATCH", "/v1/access", "42"},
        {"desktop_set_access_preferences",
         {{"preferences", nullptr}},
         "PATCH",
         "/v1/access",
         "null"},
        {"desktop_remove_workspace",
         {{"workspaceId", "ws-sandbox"}},
         "POST",
         "/v1/workspaces/ws-sandbox/remove",
         "{}"},
    };
    for (const auto& c : cases) {
        Sent s = sent(c.command, c.args);
        EXPECT_EQ(s.method, c.method) << c.command;
        EXPECT_EQ(s.path, c.path) << c.command;
        // Compared as sent, not after parsing: equal JSON with other spacing would fail. The
        // arguments are in the message because several rows share a command.
        EXPECT_EQ(s.body_text, c.body) << c.command << " " << c.args.dump();
    }
}

TEST_F(Workspaces, SizesCountUtf8BytesAndTheBoundsStillGoOut) {
    // Values at the limit or under it: 512 bytes, 200 letters making 400, 256 letters making 512,
    // and 1998 + 2 = 2000 for the url. The last row pairs a 96-byte id with an empty url.
    const std::pair<const char*, Json> cases[] = {
        {"desktop_add_browser_origin",
         {{"workspaceId", "ws-demo"}, {"origin", std::string(512, 'o')}, {"allowLoopback", false}}},
        {"desktop_add_browser_origin",
         {{"workspaceId", "ws-demo"}, {"origin", repeat(cyr, 200)}, {"allowLoopback", false}}},
        {"desktop_remove_browser_origin",
         {{"workspaceId", "ws-demo"}, {"origin", repeat(cyr, 256)}}},
        {"desktop_add_mcp_http", with(kHttp, {{"url", std::string(1998, 'u') + cyr}})},
        {"desktop_add_mcp_http", with(kHttp, {{"url", ""}, {"serverId", std::string(96, 's')}})},
    };
    for (const auto& [command, args] : cases)
        EXPECT_FALSE(sent(command, args).path.empty()) << command;

    // {"name":"…"} is 11 bytes around the text; Cyrillic letters count two each.
    const auto payload = [](const std::string& text) { return Json{{"name", text}}; };
    // Works out to 12000 bytes exactly: 11989 / 2 rounds down to 5994 letters or 11988 bytes, the
    // added a makes 11989, and the 11 bytes around it do the rest.
    const std::string text = repeat(cyr, (12000 - 11) / 2) + "a";
    Sent at_limit =
        sent("desktop_mcp_connections", {{"action", "test"}, {"payload", payload(text)}});
    EXPECT_EQ(at_limit.body_text.size(), 12000u);
    // One more a gives 12001 bytes. The refusal covers list too, although it would send no body.
    for (const char* action : {"test", "list"})
        EXPECT_EQ(refusal("desktop_mcp_connections",
                          {{"action", action}, {"payload", payload(text + "a")}}),
                  "desktop_mcp_config_invalid")
            << action;
}

TEST_F(Workspaces, AnswersAndRefusalsOfTheServiceComeBackUnchanged) {
    auto prefs = command("desktop_set_access_preferences", {{"preferences", {{"mode", "full"}}}});
    ASSERT_TRUE(prefs) << prefs.error();
    EXPECT_EQ((*prefs)["mode"], "full");
    EXPECT_TRUE((*prefs)["protected_paths"].is_array());
    EXPECT_EQ((*prefs)["workspace_id"], "ws-demo");

    // 42 passes the command's own checks and is refused by the service, whose error arrives as a
    // code, a colon and text.
    auto refused = command("desktop_set_access_preferences", {{"preferences", 42}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("access_preferences_invalid: ")) << refused.error();
    auto unknown = command("desktop_qualify_workspace", {{"workspaceId", "ws-gone"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "workspace_not_found: ws-gone");

    // The integrations reach the page member for member, those it does not read included.
    auto integrations = command("desktop_workspace_integrations", {{"workspaceId", "ws-demo"}});
    ASSERT_TRUE(integrations) << integrations.error();
    EXPECT_EQ((*integrations)["servers"][0]["tool_count"], 2);
    auto tools = command("desktop_test_mcp", {{"workspaceId", "ws-demo"}, {"serverId", "issues"}});
    ASSERT_TRUE(tools) << tools.error();
    EXPECT_EQ((*tools)["tools"].size(), 2u);
}

TEST_F(Workspaces, AConnectionTestMayTakeLongerThanTheUsualTwentySeconds) {
    // Holds the answer back for 25 s, so the test takes at least that long. Under a 20 s limit the
    // call would end in an error at the assertion below.
    control({{"rules", {{{"path", "/v1/mcp/connections/test"}, {"delay_ms", 25000}}}}});
    auto answer = command("desktop_mcp_connections",
                          {{"action", "test"}, {"payload", {{"server_id", "mcp-tracker"}}}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["tools"].size(), 2u);
}

TEST_F(Workspaces, TheLogNeverHoldsAConnectionToken) {
    // Made of letters, digits and hyphens, which JSON does not escape, so a plain search of dumped
    // text would find it.
    const std::string token = "secret-token-value-0123";
    auto saved = command("desktop_mcp_connections", {{"action", "save"},
                                                     {"payload",
                                                      {{"server_id", ""},
                                                       {"name", "n"},
                                                       {"url", "https://mcp.example.org/x"},
                                                       {"token", token},
                                                       {"clear_token", false},
                                                       {"enabled", true},
                                                       {"allow_local", false}}}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["has_token"], true);
    EXPECT_FALSE(saved->dump().find(token) != std::string::npos);
    // The record holds the body twice, parsed and as text, so the token must be replaced in both;
    // searching the whole line covers its other fields.
    const Json line = command_requests().back();
    EXPECT_EQ(line["body"]["token"], "[redacted]");
    EXPECT_FALSE(line.dump().find(token) != std::string::npos);
    EXPECT_TRUE(line["body_text"].get<std::string>().find(R"("token":"[redacted]")") !=
                std::string::npos);
}

}  // namespace
}  // namespace yuvo::service_test

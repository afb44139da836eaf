// What the chat and work commands put on the wire: method, path with its query, and the
// body as the stand-in received it, byte for byte.
#include <gtest/gtest.h>

#include "main/settings/preferences.h"
#include "service/signed_in_fixture.h"

namespace yuvo::service_test {
namespace {

// Sixty-four characters, the length of a SHA-256 digest in hex. This one is lower case and its
// twin below upper case, and the rows that use them expect the same letters back, so a client that
// folded the case of a digest would fail here.
const std::string S(64, 'a');
const std::string U(64, 'A');
// Spliced into both the arguments and the expected bodies of the handoff rows. It holds no
// character that JSON escapes, so joining it between two raw literals gives the exact text on the
// wire.
const std::string H = "hf_demo_wordcount_lines_flag_0123456789abcdefghi";

// One command and the request it must cause. The rows fill the members by position, so a change in
// the order of the fields here has to be made in every row too.
struct Case {
    const char* command;
    // Arguments as the page names them, in camel case; the expected bodies use snake case, so each
    // row also pins the renaming, for example expectedRevision to expected_revision.
    Json args;
    // The path includes the query. An empty body stands for a GET, which sends none; a POST with
    // nothing to say must still send "{}", as the stop and delete rows show.
    std::string method, path, body;
};

// Lets a row be written as plain JSON. Rows that need a constant such as H or U use a braced list
// instead, because a raw literal can't take one in.
Json args(const std::string& text) {
    return Json::parse(text);
}

// Bodies are compared as text, so their keys must come out in alphabetical order whatever order
// the page used, at every depth: the browser row sends z as {"b":1,"a":2} and expects
// {"a":2,"b":1}. Fields the page left out differ by command: a chat update sends just what it was
// given, while setting a preset fills in load_model true and thinking_level null.
TEST_F(SignedIn, CommandsSendTheirRequestWithSortedBodies) {
    // Path prefixes for the ids c1, r1 and t1 that the rows pass in. M is built from T, so it has
    // to be declared after it.
    const std::string C = "/v1/chat/chats/c1", R = "/v1/chat/runs/r1", T = "/v1/work/tasks/t1",
                      M = T + "/repository/manual-patches";
    const Case cases[] = {
        {"desktop_chats", Json::object(), "GET", "/v1/chat/chats", ""},
        {"desktop_search_chats",
         {{"query", " a b/ю "}, {"limit", 1000}},
         "GET",
         "/v1/chat/search?q=a%20b%2F%D1%8E&limit=100",
         ""},
        {"desktop_search_chats", args(R"({"query":"   ","limit":60})"), "GET",
         "/v1/chat/search?q=&limit=60", ""},
        {"desktop_search_chats", args(R"({"query":"Az09-._~","limit":-5})"), "GET",
         "/v1/chat/search?q=Az09-._~&limit=1", ""},
        {"desktop_create_chat", args(R"({"title":" \t "})"), "POST", "/v1/chat/chats",
         R"({"title":"Новый чат"})"},
        {"desktop_rename_chat",
         {{"chatId", "c1"}, {"title", " Отчёт "}},
         "POST",
         C + "/rename",
         R"({"title":"Отчёт"})"},
        {"desktop_update_chat", args(R"({"chatId":"c1","pinned":false})"), "POST", C + "/metadata",
         R"({"pinned":false})"},
        {"desktop_update_chat", args(R"({"chatId":"c1","pinned":false,"archived":true})"), "POST",
         C + "/metadata", R"({"archived":true,"pinned":false})"},
        {"desktop_delete_chat", args(R"({"chatId":"c1"})"), "POST", C + "/delete", "{}"},
        {"desktop_chat_messages", args(R"({"chatId":"c1","before":"  ","limit":0})"), "GET",
         C + "/messages?limit=1", ""},
        {"desktop_chat_messages", args(R"({"chatId":"c1","before":" Ab_-9 ","limit":80})"), "GET",
         C + "/messages?limit=80&before=Ab_-9", ""},
        {"desktop_send_chat_message",
         args(R"({"chatId":"c1","content":"  \n","clientMessageId":"","artifactIds":["a1","a1"]})"),
         "POST", C + "/messages",
         R"({"artifact_ids":["a1","a1"],"client_message_id":"","content":"  \n","ui_locale":"ru"})"},
        {"desktop_chat_active_run", args(R"({"chatId":"c1"})"), "GET", C + "/active-run", ""},
        {"desktop_chat_approvals", args(R"({"chatId":"c1"})"), "GET", C + "/approvals", ""},
        {"desktop_chat_run", args(R"({"runId":"r1"})"), "GET", R, ""},
        {"desktop_chat_stream_ticket", args(R"({"runId":"r1","afterId":" 17-4 "})"), "POST",
         R + "/stream-ticket?after_id=17-4", "{}"},
        {"desktop_chat_stream_ticket", args(R"({"runId":"r1","afterId":" "})"), "POST",
         R + "/stream-ticket", "{}"},
        {"desktop_stop_chat_run", args(R"({"runId":"r1"})"), "POST", R + "/stop",
         R"({"partial_output":""})"},
        {"desktop_stop_chat_run", args(R"({"runId":"r1","partialOutput":null})"), "POST",
         R + "/stop", R"({"partial_output":""})"},
        {"desktop_intervene_chat_run", args(R"({"runId":"r1","text":" ","partialOutput":""})"),
         "POST", R + "/intervene",
         R"({"artifact_ids":[],"client_message_id":null,"partial_output":"","text":" ","ui_locale":"ru"})"},
        {"desktop_chat_execution_settings", args(R"({"chatId":null})"), "GET",
         "/v1/work/execution-settings", ""},
        {"desktop_chat_execution_settings", args(R"({"chatId":"c1"})"), "GET",
         C + "/execution-settings", ""},
        {"desktop_set_chat_execution_preset",
         args(R"({"chatId":"c1","presetId":"p2","expectedRevision":0})"), "POST",
         C + "/execution-settings",
         R"({"expected_revision":0,"load_model":true,"preset_id":"p2","thinking_level":null})"},
        {"desktop_set_chat_execution_preset",
         args(
             R"({"chatId":null,"presetId":"p2","expectedRevision":4,"loadModel":false,"thinkingLevel":"deep"})"),
         "POST", "/v1/work/execution-settings",
         R"({"expected_revision":4,"load_model":false,"preset_id":"p2","thinking_level":"deep"})"},
        {"desktop_tasks", Json::object(), "GET", "/v1/work/tasks", ""},
        {"desktop_handoff_preview",
         {{"code", H}},
         "POST",
         "/v1/work/handoff-preview",
         R"({"code":")" + H + R"("})"},
        {"desktop_create_task", args(R"({"goal":" Fix it ","mode":"auto","workspaceId":" "})"),
         "POST", "/v1/work/tasks",
         R"({"goal":"Fix it","mode":"auto","ui_locale":"ru","workspace_id":""})"},
        {"desktop_create_task",
         {{"goal", " Fix it "}, {"mode", "auto"}, {"workspaceId", " ws-demo "}, {"handoffCode", H}},
         "POST",
         "/v1/work/tasks",
         R"({"goal":"Fix it","handoff_code":")" + H +
             R"(","mode":"auto","ui_locale":"ru","workspace_id":"ws-demo"})"},
        {"desktop_status", args(R"({"taskId":"t1"})"), "GET", T, ""},
        {"desktop_stop_task", args(R"({"taskId":"t1"})"), "POST", T + "/stop", "{}"},
        {"desktop_task_confirmation", args(R"({"taskId":"t1","mode":"full"})"), "POST",
         T + "/confirmation/full", "{}"},
        {"desktop_resume_task", args(R"({"taskId":"t1","expectedRevision":3,"message":null})"),
         "POST", T + "/resume",
         R"({"artifact_ids":[],"expected_revision":3,"message":"","ui_locale":"ru"})"},
        {"desktop_prepare_repository_patch",
         {{"taskId", "t1"},
          {"path", "docs/a b.md"},
          {"expectedSha256", U},
          {"text", "x\r\n"},
          {"requestId", "req-0001"}},
         "POST",
         M,
         R"({"expected_sha256":")" + U +
             R"(","path":"docs/a b.md","request_id":"req-0001","text":"x\r\n"})"},
        {"desktop_pending_repository_patches", args(R"({"taskId":"t1"})"), "GET", M, ""},
        {"desktop_review_repository_patch", args(R"({"taskId":"t1","operationId":"op1"})"), "GET",
         M + "/op1/review", ""},
        {"desktop_repository_patch_status", args(R"({"taskId":"t1","operationId":"op1"})"), "GET",
         M + "/op1", ""},
        {"desktop_decide_repository_patch",
         {{"taskId", "t1"},
          {"operationId", "op1"},
          {"decision", "deny"},
          {"expectedVersion", 2},
          {"operationSha256", S}},
         "POST",
         M + "/op1/decision",
         R"({"decision":"deny","expected_version":2,"operation_sha256":")" + S + R"("})"},
        {"desktop_decide_integration_approval",
         {{"taskId", "t1"},
          {"operationId", "op1"},
          {"decision", "approve"},
          {"expectedVersion", 1},
          {"operationSha256", U}},
         "POST",
         T + "/integrations/approvals/op1/decision",
         R"({"decision":"approve","expected_version":1,"operation_sha256":")" + U + R"("})"},
        {"desktop_task_repository", args(R"({"taskId":"t1"})"), "GET", T + "/repository", ""},
        {"desktop_task_repository_list", args(R"({"taskId":"t1","path":".","limit":500})"), "GET",
         T + "/repository/list?path=.&limit=200", ""},
        {"desktop_task_repository_read",
         args(R"({"taskId":"t1","path":"docs/main file.txt","start":0,"limit":1000})"), "GET",
         T + "/repository/read?path=docs%2Fmain%20file.txt&start=1&limit=240&column=0", ""},
        {"desktop_task_repository_read",
         args(R"({"taskId":"t1","path":"a","start":7,"limit":180,"column":4294967295})"), "GET",
         T + "/repository/read?path=a&start=7&limit=180&column=4294967295", ""},
        {"desktop_task_repository_search",
         args(R"({"taskId":"t1","query":"   ","path":"Д","limit":121})"), "GET",
         T + "/repository/search?q=%20%20%20&path=%D0%94&limit=120", ""},
        {"desktop_task_repository_git",
         args(R"({"taskId":"t1","action":"log","path":"a-b_c.d~e","limit":51})"), "GET",
         T + "/repository/git?action=log&path=a-b_c.d~e&limit=50", ""},
        {"desktop_repository_edit_source", args(R"({"taskId":"t1","path":"README.md"})"), "GET",
         T + "/repository/edit-source?path=README.md", ""},
        {"desktop_task_file_change", args(R"({"taskId":"t1","operationId":"op1"})"), "GET",
         T + "/changes/op1", ""},
        {"desktop_task_browser_preview", args(R"({"taskId":"t1"})"), "GET", T + "/browser/preview",
         ""},
        {"desktop_task_browser_interact",
         args(R"({"taskId":"t1","action":{"pixels":120,"action":"scroll","z":{"b":1,"a":2}}})"),
         "POST", T + "/browser/interact",
         R"({"action":{"action":"scroll","pixels":120,"z":{"a":2,"b":1}}})"},
    };
    // The checks below are EXPECT, so one wrong row doesn't hide the rows after it. All rows run
    // in one signed-in session.
    for (const auto& c : cases) {
        // Every row fails at the same three lines and several rows share a command, so the
        // arguments are needed to tell which one went wrong.
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        Sent s = sent(c.command, c.args);
        EXPECT_EQ(s.method, c.method);
        // The order of the query parameters counts as well: a repository read must give path,
        // start, limit, column, with column=0 when the page names none.
        EXPECT_EQ(s.path, c.path);
        // Compared unparsed, since parsing would hide the key order. In the raw literals \r\n is
        // the JSON escape, four characters, while the ordinary string in the patch row's arguments
        // holds a real carriage return and line feed.
        EXPECT_EQ(s.body_text, c.body);
    }
}

// The language is looked up anew for each message: the second send sees the damaged file although
// nothing was restarted in between.
TEST_F(SignedIn, TheLocaleFollowsThePreferencesAndFallsBackToRussian) {
    // Both sends use these same arguments, so a difference in ui_locale can come from the
    // preferences alone.
    const Json send = {{"chatId", "c1"},
                       {"content", "hi"},
                       {"clientMessageId", "u_1"},
                       {"artifactIds", Json::array()}};
    auto prefs = default_preferences();
    prefs.language = "en";
    // ASSERT, because without a saved "en" the first check would say nothing about reading the
    // preferences.
    ASSERT_TRUE(save_preferences(app_, prefs));
    EXPECT_EQ(Json::parse(sent("desktop_send_chat_message", send).body_text)["ui_locale"], "en");

    auto path = preferences_path(app_.context.identifier);
    ASSERT_TRUE(path);
    // Opening the stream empties the file, so the saved "en" is gone, and the temporary closes at
    // the end of this statement, which puts the broken text on disk before the next send.
    std::ofstream(*path) << "{not json";
    // Preferences that can't be parsed must not stop a message from going out; it is sent with
    // "ru".
    EXPECT_EQ(Json::parse(sent("desktop_send_chat_message", send).body_text)["ui_locale"], "ru");
}

TEST_F(SignedIn, AnswersPassUnchangedAndServiceRefusalsKeepTheirDetail) {
    // The rules must be in place before the commands run. The second one gives no status and its
    // body is an array of mixed types, so it shows that an answer needn't be an object to reach
    // the caller.
    control({{"rules",
              {{{"path", "/v1/chat/chats/c1/execution-settings"},
                {"status", 409},
                {"body", R"({"detail":"revision_conflict"})"}},
               {{"path", "/v1/work/tasks/t1/changes/op1"}, {"body", R"([1,"x"])"}}}}});
    auto preset = command("desktop_set_chat_execution_preset",
                          {{"chatId", "c1"}, {"presetId", "yuvo"}, {"expectedRevision", 1}});
    // The error may be read only when there is no value; "sent" takes its place on success so that
    // an unexpected pass shows up as a readable mismatch. The expected code is the bare detail
    // text, without the 409.
    EXPECT_EQ(preset ? "sent" : preset.error(), "revision_conflict");
    auto change = command("desktop_task_file_change", {{"taskId", "t1"}, {"operationId", "op1"}});
    // Must stop the test here, as the next check dereferences the result.
    ASSERT_TRUE(change) << change.error();
    EXPECT_EQ(*change, Json::parse(R"([1,"x"])"));
}

// Percent-encoding leaves dots as they are, so these ids would survive it and change the route
// once the path is normalised: /v1/chat/chats/../delete resolves to /v1/chat/delete. They have to
// be refused instead.
TEST_F(SignedIn, DotSegmentIdsAreDeniedByThePathGuard) {
    EXPECT_EQ(refusal("desktop_delete_chat", {{"chatId", ".."}}), "desktop_daemon_path_denied");
    EXPECT_EQ(refusal("desktop_status", {{"taskId", "."}}), "desktop_daemon_path_denied");
    // The task id is good here, so the refusal has to come from the second id, deeper in the path.
    EXPECT_EQ(refusal("desktop_review_repository_patch", {{"taskId", "t1"}, {"operationId", ".."}}),
              "desktop_daemon_path_denied");
}

}  // namespace
}  // namespace yuvo::service_test

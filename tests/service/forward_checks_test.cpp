// The checks of the chat and work commands: each refused case answers its code and sends
// nothing; each boundary case that must pass reaches the service.
#include <gtest/gtest.h>

#include "service/signed_in_fixture.h"

namespace yuvo::service_test {
namespace {

// Builds text from units of several bytes, which the count-and-character constructor of
// `std::string` cannot do; zero times gives an empty string.
std::string repeat(const std::string& unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// The longest id that passes and one that is a single character too long. The same limit of 160 is
// tested for chat, run, preset, task and operation ids.
const std::string id160(160, 'a'), id161(161, 'a');
// Two digests in form: 64 hexadecimal digits, as SHA-256 has 32 bytes. The upper-case one appears
// among the boundary cases because either case of letter is accepted.
const std::string S(64, 'a'), U(64, 'A');
// A handoff code of 48 characters. Cases cut one off or add one to get 47 and 49, or swap one so
// that the length stays right and a single character is wrong.
const std::string H = "hf_demo_wordcount_lines_flag_0123456789abcdefghi";
// Used where a limit counts bytes: 251 letters are 502 bytes and exceed a limit of 500, though
// they are far fewer than 500 characters.
const std::string cyr = "\xD0\xB6";  // one Cyrillic letter, two bytes

// One refused call: the command, its arguments and the exact code expected. The two pointers refer
// to string literals, which outlive the table.
struct Refused {
    const char* command;
    Json args;
    const char* code;
};

// Works on a copy, so the shared bases below stay as they are. A key in `changes` replaces the
// base's whole value or is added; nested values are not merged, and a null is stored as a null,
// not taken as a removal.
Json with(Json base, const Json& changes) {
    for (const auto& [k, v] : changes.items()) base[k] = v;
    return base;
}

// The bases from here on fill in ordinary arguments, so a case states just what it changes and the
// reason for its outcome can be read from the row. The content is not blank, which lets the empty
// list of artifacts pass.
const Json kSend = {
    {"chatId", "c1"}, {"content", "hi"}, {"clientMessageId", "u"}, {"artifactIds", Json::array()}};
// Objects at namespace scope in one source file are initialized in the order they are written, so
// S has to be defined above its use here. The request id has eight characters, the fewest that
// pass: the case with "req-001" has seven and is refused.
const Json kPatch = {{"taskId", "t1"},
                     {"path", "README.md"},
                     {"expectedSha256", S},
                     {"text", "x"},
                     {"requestId", "req-0001"}};
// Shared by the decisions on repository patches and on integration approvals, which take the same
// arguments but answer with different codes.
const Json kDecide = {{"taskId", "t1"},
                      {"operationId", "op1"},
                      {"decision", "approve"},
                      {"expectedVersion", 1},
                      {"operationSha256", S}};
// It has no handoff code on purpose. Once that key is present, even as an empty string, a task
// needs a valid code and a workspace that is not blank; without it an empty workspace id is
// accepted.
const Json kTask = {{"goal", "Fix"}, {"mode", "auto"}, {"workspaceId", ""}};
// The path names an entry, because reading "." is refused while listing it is allowed.
const Json kRead = {{"taskId", "t1"}, {"path", "a"}, {"start", 1}, {"limit", 1}};
const Json kList = {{"taskId", "t1"}, {"path", "a"}, {"limit", 1}};
// Here "." is a valid path and stands for the whole repository, so a refused search case fails by
// its query or its task id.
const Json kSearch = {{"taskId", "t1"}, {"query", "x"}, {"path", "."}, {"limit", 1}};
const Json kGit = {{"taskId", "t1"}, {"action", "log"}, {"path", "."}, {"limit", 1}};

// Builds the table of calls that must be refused. Some commands use one code for several faults:
// resuming a task answers the revision code for a bad task id too, and a confirmation answers its
// own code for a bad mode as well as a bad id. A change to a check therefore has to keep the code
// of its command, not the code its argument has elsewhere.
std::vector<Refused> refused_cases() {
    std::vector<Refused> out;
    // Every chat command checks its chat id first.
    const std::pair<const char*, Json> chat_commands[] = {
        {"desktop_rename_chat", {{"title", "  "}}},
        {"desktop_update_chat", {{"pinned", true}}},
        {"desktop_delete_chat", Json::object()},
        {"desktop_chat_messages", {{"before", "a.b"}, {"limit", 1}}},
        {"desktop_send_chat_message", with(kSend, {{"content", std::string(1048577, 'x')}})},
        {"desktop_chat_active_run", Json::object()},
        {"desktop_chat_approvals", Json::object()},
        {"desktop_chat_execution_settings", Json::object()},
        {"desktop_set_chat_execution_preset", {{"presetId", "a/b"}, {"expectedRevision", -1}}},
    };
    // Nine commands with four bad ids each make 36 cases: an empty id, one that is too long, one
    // with a slash and one with a blank. Several commands carry a second fault, such as a blank
    // title or a negative revision, and must still answer the chat id code, which pins the order
    // of the checks.
    for (const auto& [command, rest] : chat_commands)
        for (const std::string& bad :
             {std::string(), id161, std::string("a/b"), std::string("a b")})
            out.push_back({command, with(rest, {{"chatId", bad}}), "desktop_chat_id_invalid"});

    // One byte over 1 MiB, which is 1048576. The other sizes in the table follow the same pattern:
    // 513 for a cursor, 501 for a title, 257 artifacts, 131 for a client message id, 32001 for a
    // goal, 196609 for a patch text and 257 for a search query are each one step past what the
    // boundary test sends.
    const std::string long_text(1048577, 'x');
    // Rows with two faults fix which check comes first. A blank goal wins over the mode "Auto", a
    // bad workspace id over the handoff rules, and a bad task id over a bad path, query or action.
    // In a patch the scope, meaning task id and path, is judged before the size of the text; in a
    // search the query, and in a git call the action, is judged before the path. Reordering the
    // checks of a command would change the answers here.
    out.insert(
        out.end(),
        {
            {"desktop_chat_messages",
             {{"chatId", "c1"}, {"before", std::string(513, 'a')}, {"limit", 1}},
             "desktop_message_cursor_invalid"},
            {"desktop_chat_messages",
             {{"chatId", "c1"}, {"before", "a.b"}, {"limit", 1}},
             "desktop_message_cursor_invalid"},
            {"desktop_chat_messages",
             {{"chatId", "c1"}, {"before", "a%b"}, {"limit", 1}},
             "desktop_message_cursor_invalid"},
            {"desktop_send_chat_message", with(kSend, {{"content", long_text}}),
             "desktop_chat_message_too_long"},
            {"desktop_send_chat_message", with(kSend, {{"clientMessageId", std::string(131, 'u')}}),
             "desktop_chat_client_message_id_invalid"},
            {"desktop_send_chat_message",
             with(kSend, {{"artifactIds", std::vector<std::string>(257, "a")}}),
             "desktop_chat_artifacts_invalid"},
            {"desktop_send_chat_message", with(kSend, {{"artifactIds", {""}}}),
             "desktop_chat_artifacts_invalid"},
            {"desktop_send_chat_message", with(kSend, {{"content", "  \n"}}),
             "desktop_chat_message_empty"},
            {"desktop_chat_run", {{"runId", "a/b"}}, "desktop_run_id_invalid"},
            {"desktop_stop_chat_run", {{"runId", id161}}, "desktop_run_id_invalid"},
            {"desktop_intervene_chat_run",
             {{"runId", ""}, {"text", "x"}, {"partialOutput", ""}},
             "desktop_run_id_invalid"},
            {"desktop_chat_stream_ticket",
             {{"runId", "a b"}, {"afterId", "12"}},
             "desktop_run_id_invalid"},
            {"desktop_search_chats",
             {{"query", repeat(cyr, 251)}, {"limit", 1}},
             "desktop_chat_search_too_long"},
            {"desktop_rename_chat",
             {{"chatId", "c1"}, {"title", " \t "}},
             "desktop_chat_title_required"},
            {"desktop_rename_chat",
             {{"chatId", "c1"}, {"title", std::string(501, 't')}},
             "desktop_chat_title_too_long"},
            {"desktop_create_chat",
             {{"title", std::string(501, 't')}},
             "desktop_chat_title_too_long"},
            {"desktop_update_chat", {{"chatId", "c1"}}, "invalid_chat_patch"},
            {"desktop_update_chat",
             {{"chatId", "c1"}, {"archived", nullptr}, {"pinned", nullptr}},
             "invalid_chat_patch"},
            {"desktop_set_chat_execution_preset",
             {{"chatId", "c1"}, {"presetId", id161}, {"expectedRevision", 0}},
             "desktop_execution_settings_invalid"},
            {"desktop_set_chat_execution_preset",
             {{"chatId", "c1"}, {"presetId", "a/b"}, {"expectedRevision", 0}},
             "desktop_execution_settings_invalid"},
            {"desktop_set_chat_execution_preset",
             {{"chatId", nullptr}, {"presetId", "p"}, {"expectedRevision", -1}},
             "desktop_execution_settings_invalid"},
            {"desktop_handoff_preview", {{"code", H.substr(1)}}, "handoff_invalid"},
            {"desktop_handoff_preview", {{"code", H + "x"}}, "handoff_invalid"},
            {"desktop_handoff_preview", {{"code", " " + H.substr(1)}}, "handoff_invalid"},
            {"desktop_create_task", with(kTask, {{"goal", " \n\t "}, {"mode", "Auto"}}),
             "desktop_work_goal_invalid"},
            {"desktop_create_task", with(kTask, {{"goal", std::string(32001, 'g')}}),
             "desktop_work_goal_invalid"},
            {"desktop_create_task", with(kTask, {{"goal", repeat(cyr, 16001)}}),
             "desktop_work_goal_invalid"},
            {"desktop_create_task", with(kTask, {{"workspaceId", "a b"}}),
             "desktop_workspace_id_invalid"},
            {"desktop_create_task", with(kTask, {{"workspaceId", "a/b"}, {"handoffCode", H}}),
             "desktop_workspace_id_invalid"},
            {"desktop_create_task", with(kTask, {{"handoffCode", ""}, {"workspaceId", "ws"}}),
             "handoff_project_required"},
            {"desktop_create_task", with(kTask, {{"handoffCode", H}, {"workspaceId", "  "}}),
             "handoff_project_required"},
            {"desktop_create_task", with(kTask, {{"handoffCode", "short"}, {"workspaceId", "ws"}}),
             "handoff_project_required"},
            {"desktop_status", {{"taskId", ""}}, "desktop_task_id_invalid"},
            {"desktop_stop_task", {{"taskId", id161}}, "desktop_task_id_invalid"},
            {"desktop_task_repository", {{"taskId", "a/b"}}, "desktop_task_id_invalid"},
            {"desktop_pending_repository_patches", {{"taskId", "a b"}}, "desktop_task_id_invalid"},
            {"desktop_task_browser_preview", {{"taskId", "a/b"}}, "desktop_task_id_invalid"},
            {"desktop_task_repository_list", with(kList, {{"taskId", "a/b"}, {"path", "/x"}}),
             "desktop_task_id_invalid"},
            {"desktop_task_repository_read", with(kRead, {{"taskId", "a/b"}, {"path", "."}}),
             "desktop_task_id_invalid"},
            {"desktop_task_repository_search", with(kSearch, {{"taskId", "a/b"}, {"query", ""}}),
             "desktop_task_id_invalid"},
            {"desktop_task_repository_git", with(kGit, {{"taskId", "a/b"}, {"action", "x"}}),
             "desktop_task_id_invalid"},
            {"desktop_resume_task",
             {{"taskId", "t1"}, {"expectedRevision", 0}},
             "desktop_task_revision_invalid"},
            {"desktop_resume_task",
             {{"taskId", "a/b"}, {"expectedRevision", 1}},
             "desktop_task_revision_invalid"},
            {"desktop_task_confirmation",
             {{"taskId", "t1"}, {"mode", "Ask"}},
             "desktop_confirmation_invalid"},
            {"desktop_task_confirmation",
             {{"taskId", "t1"}, {"mode", "ask "}},
             "desktop_confirmation_invalid"},
            {"desktop_task_confirmation",
             {{"taskId", "t1"}, {"mode", "manual"}},
             "desktop_confirmation_invalid"},
            {"desktop_task_confirmation",
             {{"taskId", "a/b"}, {"mode", "ask"}},
             "desktop_confirmation_invalid"},
            {"desktop_prepare_repository_patch", with(kPatch, {{"path", "."}}),
             "desktop_patch_scope_invalid"},
            {"desktop_prepare_repository_patch", with(kPatch, {{"path", "a\\b"}}),
             "desktop_patch_scope_invalid"},
            {"desktop_prepare_repository_patch", with(kPatch, {{"path", "docs/../a"}}),
             "desktop_patch_scope_invalid"},
            {"desktop_prepare_repository_patch",
             with(kPatch, {{"taskId", id161}, {"text", std::string(196609, 'x')}}),
             "desktop_patch_scope_invalid"},
            {"desktop_prepare_repository_patch", with(kPatch, {{"expectedSha256", S.substr(1)}}),
             "desktop_patch_body_invalid"},
            {"desktop_prepare_repository_patch", with(kPatch, {{"expectedSha256", S + "a"}}),
             "desktop_patch_body_invalid"},
            {"desktop_prepare_repository_patch",
             with(kPatch, {{"expectedSha256", S.substr(1) + "g"}}), "desktop_patch_body_invalid"},
            {"desktop_prepare_repository_patch", with(kPatch, {{"text", std::string(196609, 'x')}}),
             "desktop_patch_body_invalid"},
            {"desktop_prepare_repository_patch", with(kPatch, {{"requestId", "req-001"}}),
             "desktop_patch_request_id_invalid"},
            {"desktop_prepare_repository_patch",
             with(kPatch, {{"requestId", std::string(65, 'r')}}),
             "desktop_patch_request_id_invalid"},
            {"desktop_prepare_repository_patch", with(kPatch, {{"requestId", "req.0001"}}),
             "desktop_patch_request_id_invalid"},
            {"desktop_review_repository_patch",
             {{"taskId", "t1"}, {"operationId", "a/b"}},
             "desktop_manual_patch_id_invalid"},
            {"desktop_repository_patch_status",
             {{"taskId", "t1"}, {"operationId", "a b"}},
             "desktop_patch_id_invalid"},
            {"desktop_decide_repository_patch", with(kDecide, {{"decision", "Approve"}}),
             "desktop_patch_decision_invalid"},
            {"desktop_decide_repository_patch", with(kDecide, {{"expectedVersion", 0}}),
             "desktop_patch_decision_invalid"},
            {"desktop_decide_repository_patch", with(kDecide, {{"expectedVersion", -1}}),
             "desktop_patch_decision_invalid"},
            {"desktop_decide_repository_patch", with(kDecide, {{"operationSha256", S.substr(1)}}),
             "desktop_patch_decision_invalid"},
            {"desktop_decide_integration_approval",
             with(kDecide, {{"decision", "deny"}, {"expectedVersion", 0}}),
             "desktop_integration_approval_invalid"},
            {"desktop_decide_integration_approval", with(kDecide, {{"operationId", ""}}),
             "desktop_integration_approval_invalid"},
            {"desktop_task_repository_read", with(kRead, {{"path", "."}}),
             "desktop_repository_path_invalid"},
            {"desktop_task_repository_search", with(kSearch, {{"query", ""}, {"path", "/x"}}),
             "desktop_repository_search_invalid"},
            {"desktop_task_repository_search", with(kSearch, {{"query", std::string(257, 'q')}}),
             "desktop_repository_search_invalid"},
            {"desktop_task_repository_search", with(kSearch, {{"query", repeat(cyr, 150)}}),
             "desktop_repository_search_invalid"},
            {"desktop_task_repository_git", with(kGit, {{"action", "Status"}, {"path", "/x"}}),
             "desktop_repository_git_action_invalid"},
            {"desktop_task_repository_git", with(kGit, {{"action", "log "}}),
             "desktop_repository_git_action_invalid"},
            {"desktop_task_repository_git", with(kGit, {{"action", "blame"}}),
             "desktop_repository_git_action_invalid"},
            {"desktop_repository_edit_source",
             {{"taskId", "t1"}, {"path", "."}},
             "desktop_repository_edit_source_invalid"},
            {"desktop_repository_edit_source",
             {{"taskId", "a/b"}, {"path", "a"}},
             "desktop_repository_edit_source_invalid"},
            {"desktop_task_file_change",
             {{"taskId", "a/b"}, {"operationId", "op1"}},
             "desktop_operation_id_invalid"},
            {"desktop_task_file_change",
             {{"taskId", "t1"}, {"operationId", id161}},
             "desktop_operation_id_invalid"},
            {"desktop_task_browser_interact",
             {{"taskId", "a/b"}, {"action", Json::object()}},
             "desktop_browser_interaction_invalid"},
        });
    // The action must be a JSON object. Null, a list, a string, a number and a boolean are
    // refused, while the content of an object is left to the size check.
    for (const Json& action : {Json(), Json::array(), Json("x"), Json(1), Json(true)})
        out.push_back({"desktop_task_browser_interact",
                       {{"taskId", "t1"}, {"action", action}},
                       "desktop_browser_interaction_invalid"});
    // A cursor is two runs of digits joined by one hyphen. These rows lack the hyphen, the first
    // number or the second, have a third number, hold a letter or use another separator.
    for (const char* cursor : {"12", "-3", "12-", "1-2-3", "a-1", "17_4"})
        out.push_back({"desktop_chat_stream_ticket",
                       {{"runId", "r1"}, {"afterId", cursor}},
                       "desktop_stream_cursor_invalid"});
    // The form is right but the length is 40 + 1 + 40 = 81. The boundary test sends 40 + 1 + 39 =
    // 80, so 80 characters is the most that passes.
    out.push_back(
        {"desktop_chat_stream_ticket",
         {{"runId", "r1"}, {"afterId", std::string(40, '1') + "-" + std::string(40, '2')}},
         "desktop_stream_cursor_invalid"});
    // The mode is compared as it stands, without trimming or folding case, so "Auto" and " auto"
    // are as wrong as an unknown word.
    for (const char* mode : {"Auto", " auto", "full"})
        out.push_back(
            {"desktop_create_task", with(kTask, {{"mode", mode}}), "desktop_work_mode_invalid"});
    // Dropping the first character and adding one keeps the length at 48, so the refusal can come
    // from the added character alone. The last three belong to ordinary base64, which a handoff
    // code does not use in full.
    for (const char* bad : {" ", "+", "/", "="})
        out.push_back(
            {"desktop_handoff_preview", {{"code", H.substr(1) + bad}}, "handoff_invalid"});
    // The length is given because the text holds a NUL; without it the string would end there and
    // be the valid path "a".
    const std::string nul("a\0b", 3);
    // A path is relative, uses forward slashes and has no empty, "." or ".." segment within it.
    // The last entry is one byte over the limit of 2048.
    for (const std::string& path :
         {std::string(), std::string("/docs"), std::string("docs/"), std::string("docs//n"),
          std::string("./docs"), std::string("docs/./a"), std::string(".."), std::string("a\\b"),
          nul, std::string(2049, 'p')})
        out.push_back({"desktop_task_repository_list", with(kList, {{"path", path}}),
                       "desktop_repository_path_invalid"});
    return out;
}

// Each row is checked with a non-fatal expectation, so one wrong code does not hide the rows after
// it.
TEST_F(SignedIn, RefusedArgumentsAnswerTheirCodeAndSendNothing) {
    for (const auto& c : refused_cases()) {
        // Some arguments hold more than a million characters, so the failure message shows the
        // first 160 of their JSON text.
        const std::string shown = c.args.dump().substr(0, 160);
        EXPECT_EQ(refusal(c.command, c.args), c.code) << c.command << " " << shown;
    }
}

// The counterpart of the refused table: values at the very edge, and odd ones that a stricter
// check might wrongly reject. A limit moved down by one fails here, and one moved up fails in the
// test above.
TEST_F(SignedIn, BoundaryValuesStillGoOut) {
    // Several rows mark where a rule ends. A client message id is checked for length alone, so "a
    // b/c" passes. Blank content passes when an artifact comes with it, and one patched member is
    // enough for a chat update while the other is null. Intervening in a run takes 300 artifacts
    // and a client message id of 500 characters, so the limits for sending a message do not apply
    // to it.
    const std::pair<const char*, Json> cases[] = {
        {"desktop_delete_chat", {{"chatId", id160}}},
        {"desktop_chat_messages",
         {{"chatId", "c1"}, {"before", std::string(512, 'a')}, {"limit", 1}}},
        {"desktop_send_chat_message", with(kSend, {{"content", std::string(1048576, 'x')}})},
        {"desktop_send_chat_message", with(kSend, {{"content", repeat(cyr, 400000)}})},
        {"desktop_send_chat_message", with(kSend, {{"clientMessageId", std::string(130, 'u')}})},
        {"desktop_send_chat_message", with(kSend, {{"clientMessageId", "a b/c"}})},
        {"desktop_send_chat_message",
         with(kSend, {{"artifactIds", std::vector<std::string>(256, "a")}})},
        {"desktop_send_chat_message", with(kSend, {{"content", "  \n"}, {"artifactIds", {"a1"}}})},
        {"desktop_intervene_chat_run",
         {{"runId", "r1"},
          {"text", " "},
          {"partialOutput", ""},
          {"artifactIds", std::vector<std::string>(300, "?")},
          {"clientMessageId", std::string(500, 'c')}}},
        {"desktop_chat_stream_ticket",
         {{"runId", "r1"}, {"afterId", std::string(40, '1') + "-" + std::string(39, '2')}}},
        {"desktop_search_chats", {{"query", repeat(cyr, 250)}, {"limit", 1}}},
        {"desktop_rename_chat", {{"chatId", "c1"}, {"title", std::string(500, 't')}}},
        {"desktop_update_chat", {{"chatId", "c1"}, {"archived", true}, {"pinned", nullptr}}},
        {"desktop_set_chat_execution_preset",
         {{"chatId", "c1"}, {"presetId", id160}, {"expectedRevision", 0}}},
        {"desktop_create_task", with(kTask, {{"goal", std::string(32000, 'g')}})},
        {"desktop_create_task", with(kTask, {{"goal", repeat(cyr, 16000)}, {"workspaceId", "  "}})},
        {"desktop_status", {{"taskId", id160}}},
        {"desktop_resume_task", {{"taskId", "t1"}, {"expectedRevision", 1}}},
        {"desktop_task_confirmation", {{"taskId", "t1"}, {"mode", "ask"}}},
        {"desktop_task_confirmation", {{"taskId", "t1"}, {"mode", "auto"}}},
        {"desktop_prepare_repository_patch",
         with(kPatch, {{"text", std::string(196608, 'x')}, {"expectedSha256", U}})},
        {"desktop_prepare_repository_patch",
         with(kPatch, {{"text", ""}, {"requestId", "123e4567-e89b-12d3-a456-426614174000"}})},
        {"desktop_task_repository_search", with(kSearch, {{"query", std::string(256, 'q')}})},
        {"desktop_task_browser_interact",
         {{"taskId", "t1"},
          {"action", {{"action", "text"}, {"text", std::string(16384 - 27, 'x')}}}}},
    };
    for (const auto& [command, args] : cases) {
        Sent s = sent(command, args);
        // The path comes from the request that was sent; an empty one means that the command was
        // stopped before sending.
        EXPECT_FALSE(s.path.empty()) << command;
    }
    // Names that look special but pass the path rules: three dots are an ordinary name, a hidden
    // folder is not excluded, and "C:/x" counts as a relative path. A single "." lists the top
    // folder.
    for (const std::string& path :
         {std::string("..."), std::string(".git/config"), std::string("C:/x"),
          std::string(2048, 'p'), std::string("docs/Заметки.md"), std::string(".")})
        EXPECT_FALSE(
            sent("desktop_task_repository_list", with(kList, {{"path", path}})).path.empty());
}

TEST_F(SignedIn, TheActionSizeCountsItsSortedCompactUtf8Text) {
    // {"action":"text","text":"…"} is 27 bytes around the text.
    const auto action = [](const std::string& text) {
        // The members are given in the opposite of sorted order. That leaves the byte count
        // unchanged, as the same members and punctuation are written either way.
        return Json{{"text", text}, {"action", "text"}};
    };
    // 16384 - 27 = 16357 is odd, so the division rounds down to 8178 letters of two bytes, or
    // 16356 bytes. That leaves room for exactly one more byte.
    const std::string two_byte = repeat(cyr, (16384 - 27) / 2);
    EXPECT_FALSE(sent("desktop_task_browser_interact",
                      {{"taskId", "t1"}, {"action", action(two_byte + "x")}})
                     .path.empty());
    // One more character makes 16385 bytes, which is refused.
    EXPECT_EQ(refusal("desktop_task_browser_interact",
                      {{"taskId", "t1"}, {"action", action(two_byte + "xy")}}),
              "desktop_browser_interaction_invalid");
    // An escaped quote counts as its two bytes.
    EXPECT_EQ(refusal("desktop_task_browser_interact",
                      {{"taskId", "t1"}, {"action", action(std::string(16384 - 27, '"'))}}),
              "desktop_browser_interaction_invalid");
}

// These calls fail while the arguments are being decoded, before a command can apply its own
// checks, so the answer is the decoder's message and not one of the codes above.
TEST_F(SignedIn, UndecodableArgumentsNeverReachABody) {
    // The faults are a fraction or a string where a whole number is due, a missing limit and a
    // missing partial output. The revision of -1 fails here because resuming a task takes no
    // negative number at all; a revision of 0 does decode and gets the command's own code in the
    // refused table.
    const std::pair<const char*, Json> cases[] = {
        {"desktop_search_chats", {{"query", "x"}, {"limit", 12.5}}},
        {"desktop_task_repository_read", with(kRead, {{"start", "1"}})},
        {"desktop_task_repository_list", {{"taskId", "t1"}, {"path", "."}}},
        {"desktop_decide_repository_patch", with(kDecide, {{"expectedVersion", 2.5}})},
        {"desktop_resume_task", {{"taskId", "t1"}, {"expectedRevision", -1}}},
        {"desktop_intervene_chat_run", {{"runId", "r1"}, {"text", "x"}}},
    };
    for (const auto& [command, args] : cases)
        EXPECT_TRUE(refusal(command, args).starts_with("invalid args")) << command;
}

// Checks the title as it arrives at the service, so trimming has to change the value that is sent
// and not merely serve the test for a blank title.
TEST_F(SignedIn, TrimmingFollowsTheWhiteSpaceProperty) {
    struct Case {
        // The title given to the command and the one expected in the request body, both as UTF-8
        // bytes.
        std::string title, sent;
    };
    // The first two rows have a different white-space character at each end, so both ends must be
    // trimmed and by more than the ASCII blanks. The last two must come through unchanged, byte
    // for byte.
    const Case cases[] = {
        {"\xC2\x85x\xC2\xA0", "x"},          // U+0085, U+00A0
        {"\xE2\x80\xA8x\xE3\x80\x80", "x"},  // U+2028, U+3000
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is no white space
        {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},  // nor is U+FEFF (JS trim() removes it)
    };
    for (const auto& c : cases) {
        Sent s = sent("desktop_rename_chat", {{"chatId", "c1"}, {"title", c.title}});
        // The body is parsed before comparing, so it makes no difference whether the title was
        // written as plain UTF-8 or with escapes.
        EXPECT_EQ(Json::parse(s.body_text)["title"], c.sent);
    }
}

}  // namespace
}  // namespace yuvo::service_test

// The stand-in's chats, runs and tasks as the client's commands meet them: seeded data,
// paging, runs that end in a stored reply, the manual-patch cycle, approvals, and the
// refusals (signed out, strict bodies).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "standin_harness.h"

namespace standin_test {
namespace {

constexpr const char* kLogin = "seed@example.test";
constexpr const char* kPassword = "Pass-for-the-seed-test-5d2e";

// Gives each test its own folder tree, service process and signed-in session, so changes made by
// one test do not reach the next.
class Seeded : public ::testing::Test {
  protected:
    // The account and control files are written before the process starts, so it finds them. Once
    // the descriptor file appears, its token goes with every call, and the login must succeed
    // because the seeded routes answer 401 without a session. A fatal failure here keeps the test
    // body from running.
    void SetUp() override {
        write_text(tree.account_file(), Json{{"login", kLogin}, {"password", kPassword}}.dump());
        write_text(tree.runtime_dir() / "stand-in-control.json", Json{{"run_ms", 300}}.dump());
        service = std::make_unique<Process>(service_args(::getpid()), tree.env(),
                                            tree.root / "stand-in.out");
        auto descriptor = wait_for_json_file(tree.runtime_dir() / "runtime-v1.json");
        ASSERT_TRUE(descriptor);
        token = descriptor->value("ipc_token", "");
        ASSERT_EQ(
            call("POST", "/v1/auth/login", Json{{"login", kLogin}, {"password", kPassword}}).status,
            200);
    }

    // Returns the reply whatever its status, so expected refusals go through here. Without a body
    // none is sent, which is not the same as sending an empty object. The token is read on each
    // call, so a test may replace it after a restart.
    Reply call(const std::string& method, const std::string& target,
               const std::optional<Json>& body = std::nullopt) {
        return http(method, target, token,
                    body ? std::optional<std::string>(body->dump()) : std::nullopt);
    }
    // For calls that must succeed. A wrong status is recorded with the target and body, but the
    // test goes on and the body is still parsed.
    Json get(const std::string& target) {
        Reply r = call("GET", target);
        EXPECT_EQ(r.status, 200) << target << " " << r.body;
        return r.json();
    }
    Json post(const std::string& target, const Json& body) {
        Reply r = call("POST", target, body);
        EXPECT_EQ(r.status, 200) << target << " " << r.body;
        return r.json();
    }
    // Polls the run until its script is over (300 ms here).
    void wait_run(const std::string& run) {
        // 100 tries with pauses of 50 ms allow at least 5 seconds. Any status but "running" counts
        // as ended, so the caller checks how it ended. FAIL only leaves this helper; the caller
        // needs ASSERT_NO_FATAL_FAILURE to stop as well.
        for (int i = 0; i < 100; ++i) {
            if (get("/v1/chat/runs/" + run)["status"] != "running") return;
            std::this_thread::sleep_for(Ms(50));
        }
        FAIL() << "run " << run << " never ended";
    }

    // Declared before service and therefore destroyed after it, as the process keeps its output
    // and runtime files in this tree.
    Tree tree;
    std::unique_ptr<Process> service;
    std::string token;
};

TEST_F(Seeded, ThreeHundredMessagesPageBackWithoutRepeats) {
    std::set<std::string> seen;
    std::vector<size_t> sizes;
    std::string before;
    for (;;) {
        // The first request has no cursor and gets the newest page; each later one passes the
        // previous next_cursor as "before".
        Json page = get("/v1/chat/chats/chat-long/messages?limit=80" +
                        (before.empty() ? "" : "&before=" + before));
        sizes.push_back(page["messages"].size());
        // insert reports false for an id already seen, which catches overlapping pages.
        for (const auto& m : page["messages"]) EXPECT_TRUE(seen.insert(m["id"]).second);
        if (!page["has_more"].get<bool>()) {
            EXPECT_EQ(page["next_cursor"], "");
            break;
        }
        before = page["next_cursor"];
    }
    // 80 + 80 + 80 + 60 = 300; with no id repeated, no message was skipped either.
    EXPECT_EQ(sizes, (std::vector<size_t>{80, 80, 80, 60}));
}

TEST_F(Seeded, AReplyBecomesTheNewestMessageAndSearchFindsIt) {
    Json sent = post("/v1/chat/chats/chat-markdown/messages", {{"artifact_ids", Json::array()},
                                                               {"client_message_id", "u_1"},
                                                               {"content", "Привет"},
                                                               {"ui_locale", "en"}});
    // Asked straight after sending, while the 300 ms run is still going.
    EXPECT_EQ(get("/v1/chat/chats/chat-markdown/active-run")["run_id"], sent["run_id"]);
    ASSERT_NO_FATAL_FAILURE(wait_run(sent["run_id"]));
    // The page holds the two newest messages, the older first: the question, then its reply,
    // stored under the id announced when the question was sent.
    Json page = get("/v1/chat/chats/chat-markdown/messages?limit=2");
    ASSERT_EQ(page["messages"].size(), 2u);
    EXPECT_EQ(page["messages"][0]["content"], "Привет");
    EXPECT_EQ(page["messages"][1]["id"], sent["assistant_id"]);
    EXPECT_EQ(page["messages"][1]["lifecycle_status"], "completed");
    EXPECT_EQ(get("/v1/chat/chats/chat-markdown/active-run")["active"], false);

    // The query is the same word in percent-encoded UTF-8, two bytes a letter: "П" is %D0%9F.
    Json found = get("/v1/chat/search?q=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82&limit=5");
    ASSERT_FALSE(found["items"].empty());
    EXPECT_EQ(found["items"][0]["chat_id"], "chat-markdown");
}

TEST_F(Seeded, StopKeepsThePartialOutputAndARepeatedClarificationFindsItsChild) {
    // With the 300 ms from SetUp the run could end before the stop arrives. The file is rewritten
    // before the message, so the longer time is in place when the run starts.
    write_text(tree.runtime_dir() / "stand-in-control.json", Json{{"run_ms", 60000}}.dump());
    Json sent = post("/v1/chat/chats/chat-pinned/messages", {{"artifact_ids", Json::array()},
                                                             {"client_message_id", "u_2"},
                                                             {"content", "Долгий вопрос"},
                                                             {"ui_locale", "ru"}});
    // Posted twice unchanged, as a client would retry it. The same client_message_id must lead to
    // the one child run and not start a second.
    const Json clarification = {{"artifact_ids", Json::array()},
                                {"client_message_id", "i_1"},
                                {"partial_output", "Нач"},
                                {"text", "Короче"},
                                {"ui_locale", "ru"}};
    const std::string run = sent["run_id"];
    Json first = post("/v1/chat/runs/" + run + "/intervene", clarification);
    Json again = post("/v1/chat/runs/" + run + "/intervene", clarification);
    EXPECT_EQ(first["child_run_id"], again["child_run_id"]);
    EXPECT_NE(first["child_run_id"], run);

    // The stop goes to the child, not to the run first started. The partial text sent along
    // becomes the stored content of the newest message.
    Json stopped = post("/v1/chat/runs/" + first["child_run_id"].get<std::string>() + "/stop",
                        {{"partial_output", "Почти готово"}});
    EXPECT_EQ(stopped["status"], "cancelled");
    Json last = get("/v1/chat/chats/chat-pinned/messages?limit=1")["messages"][0];
    EXPECT_EQ(last["content"], "Почти готово");
    EXPECT_EQ(last["lifecycle_status"], "cancelled");
}

TEST_F(Seeded, TheManualPatchCycleEndsInTheDevicesReceipt) {
    const std::string m = "/v1/work/tasks/task-ready/repository/manual-patches";
    Json source = get("/v1/work/tasks/task-ready/repository/edit-source?path=README.md");
    const std::string sha = source["repository"]["sha256"];
    // The digest is sent in upper case to show that the comparison ignores case.
    std::string upper = sha;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    Json prepared = post(m, {{"expected_sha256", upper},
                             {"path", "README.md"},
                             {"request_id", "req-0001"},
                             {"text", "# new\r\n"}});
    const Json op = prepared["operation"];
    // Preparing a patch changes nothing yet: the operation waits in the list until it is decided.
    // The CRLF in the review shows that line ends are kept.
    EXPECT_EQ(op["status"], "waiting_approval");
    const std::string id = op["operation_id"];
    EXPECT_EQ(get(m)["operations"].size(), 1u);
    EXPECT_EQ(get(m + "/" + id + "/review")["operation"]["review"]["text"], "# new\r\n");

    // The operation is at version 1, so a decision for version 2 is a conflict. It must leave the
    // operation undecided, or the proper decision after it would fail.
    Reply stale = call("POST", m + "/" + id + "/decision",
                       Json{{"decision", "approve"},
                            {"expected_version", 2},
                            {"operation_sha256", op["operation_sha256"]}});
    EXPECT_EQ(stale.status, 409);
    post(m + "/" + id + "/decision", {{"decision", "approve"},
                                      {"expected_version", 1},
                                      {"operation_sha256", op["operation_sha256"]}});
    // A decided operation can still be read by its id, although it has left the list.
    Json status = get(m + "/" + id)["operation"];
    EXPECT_EQ(status["device_receipt_recorded"], true);
    Json after = get("/v1/work/tasks/task-ready/repository/edit-source?path=README.md");
    EXPECT_EQ(after["repository"]["text"], "# new\r\n");
    // The digest must differ from the one read at the start and match the one in the operation's
    // status, which ties the receipt to the file as it now stands.
    EXPECT_NE(after["repository"]["sha256"], sha);
    EXPECT_EQ(status["sha256"], after["repository"]["sha256"]);
    EXPECT_TRUE(get(m)["operations"].empty());
}

TEST_F(Seeded, ADecidedApprovalLeavesTheFlowAndTheChat) {
    Json flow = get("/v1/work/tasks/task-approval");
    ASSERT_EQ(flow["approvals"].size(), 1u);
    Json approval = flow["approvals"][0];
    EXPECT_EQ(approval["request"]["kind"], "local.run");
    // The same approval shows in two places, in the task and in the chat, so both are checked
    // again after the decision.
    EXPECT_EQ(get("/v1/chat/chats/chat-task-source/approvals")["approvals"].size(), 1u);
    const std::string path = "/v1/work/tasks/task-approval/integrations/approvals/" +
                             approval["operation_id"].get<std::string>() + "/decision";
    // The digest has the right length but is not this operation's. The refusal leaves the approval
    // open for the next call.
    Reply wrong = call("POST", path,
                       Json{{"decision", "approve"},
                            {"expected_version", 1},
                            {"operation_sha256", std::string(64, '0')}});
    EXPECT_EQ(wrong.status, 409);
    // Version and digest are echoed from the flow as read, so the decision covers exactly what was
    // shown.
    post(path, {{"decision", "approve"},
                {"expected_version", approval["version"]},
                {"operation_sha256", approval["operation_sha256"]}});
    EXPECT_TRUE(get("/v1/work/tasks/task-approval")["approvals"].empty());
    EXPECT_TRUE(get("/v1/chat/chats/chat-task-source/approvals")["approvals"].empty());
}

TEST_F(Seeded, AStaleRevisionIsAConflict) {
    Json settings = get("/v1/chat/chats/chat-markdown/execution-settings");
    const int64_t revision = settings["selection"]["revision"];
    // The same body is posted twice. If the revision read is 3, the first post is accepted against
    // 3 and moves it on; the second still says 3 and gets 409.
    const Json change = {{"expected_revision", revision},
                         {"load_model", true},
                         {"preset_id", "yuvo_high"},
                         {"thinking_level", nullptr}};
    post("/v1/chat/chats/chat-markdown/execution-settings", change);
    Reply stale = call("POST", "/v1/chat/chats/chat-markdown/execution-settings", change);
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.json(), (Json{{"detail", "revision_conflict"}}));
    Reply resume = call("POST", "/v1/work/tasks/task-paused/resume",
                        Json{{"artifact_ids", Json::array()},
                             {"expected_revision", 2},
                             {"message", ""},
                             {"ui_locale", "ru"}});
    EXPECT_EQ(resume.status, 409);
}

TEST_F(Seeded, RepositoryViewsReadTheEmbeddedProject) {
    const std::string r = "/v1/work/tasks/task-ready/repository/";
    Json read = get(r + "read?path=data%2Flog-400.txt&start=1&limit=180&column=0");
    EXPECT_EQ(read["repository"]["lines"].size(), 180u);
    // The "1: " is the line number added by the view; the file's own text starts at "001".
    EXPECT_EQ(read["repository"]["lines"][0], "1: 001 info request handled in 4 ms");
    EXPECT_EQ(read["repository"]["next_start"], 181);
    Json crlf = get(r + "edit-source?path=docs%2Fwindows-notes.txt");
    EXPECT_NE(crlf["repository"]["text"].get<std::string>().find("\r\n"), std::string::npos);
    Json cyrillic = get(r + "list?path=docs&limit=200")["repository"]["entries"];
    bool named = false;
    // Searches all entries, so the test does not depend on their order.
    for (const auto& e : cyrillic) named = named || e["name"] == "Заметки.md";
    EXPECT_TRUE(named);
    Json wide = get(r + "read?path=data%2Flong-line.txt&start=1&limit=5&column=0");
    EXPECT_EQ(wide["repository"]["next_cursor"], (Json{{"start", 1}, {"column", 2000}}));
}

TEST_F(Seeded, SignedOutAndMalformedRequestsAreRefused) {
    // A field the route does not take refuses the whole request, and the answer names it in
    // quotes.
    Reply extra =
        call("POST", "/v1/chat/chats/chat-markdown/rename", Json{{"title", "x"}, {"pinned", true}});
    EXPECT_EQ(extra.status, 400);
    EXPECT_NE(extra.json()["detail"].get<std::string>().find("\"pinned\""), std::string::npos);
    Reply typed = call("POST", "/v1/chat/chats", Json{{"title", 5}});
    EXPECT_EQ(typed.status, 400);

    // The space before the colon is deliberate: dump() would write {"title":"Сырой"}. The text
    // therefore goes through http directly, as call would serialise it anew.
    const std::string raw = R"({"title" : "Сырой"})";
    Reply made = http("POST", "/v1/chat/chats", token, raw);
    EXPECT_EQ(made.status, 200) << made.curl_code << " " << made.body;
    std::string log = read_text(tree.runtime_dir() / "stand-in-requests.jsonl");
    // Dumping the raw text as a JSON string escapes its quotes, which is the form it has inside a
    // line of the log.
    EXPECT_NE(log.find(Json(raw).dump()), std::string::npos);  // body_text as received

    ASSERT_EQ(call("POST", "/v1/auth/logout", Json::object()).status, 200);
    // The token is still sent after the logout, so the 401 comes from the ended session and not
    // from a missing token.
    for (const auto& target : {"/v1/chat/chats", "/v1/work/tasks", "/v1/chat/runs/run-1"}) {
        Reply r = call("GET", target);
        EXPECT_EQ(r.status, 401) << target;
        EXPECT_EQ(r.json(), (Json{{"detail", "not_authenticated"}}));
    }
}

TEST_F(Seeded, AnEmptySeedStartsWithNothing) {
    // The first process has to go before a second one starts in the same tree.
    service.reset();
    write_text(tree.runtime_dir() / "stand-in-control.json", Json{{"seed", "empty"}}.dump());
    // Otherwise the wait below could return at once with the old descriptor and its outdated
    // token.
    std::filesystem::remove(tree.runtime_dir() / "runtime-v1.json");
    service = std::make_unique<Process>(service_args(::getpid()), tree.env(),
                                        tree.root / "stand-in-2.out");
    auto descriptor = wait_for_json_file(tree.runtime_dir() / "runtime-v1.json");
    ASSERT_TRUE(descriptor);
    token = descriptor->value("ipc_token", "");
    // The restarted service needs a new login. Its status is not checked here, but the reads below
    // would fail without it.
    call("POST", "/v1/auth/login", Json{{"login", kLogin}, {"password", kPassword}});
    EXPECT_EQ(get("/v1/chat/chats"), (Json{{"chats", Json::array()}}));
    EXPECT_EQ(get("/v1/work/tasks"), (Json{{"tasks", Json::array()}}));
}

}  // namespace
}  // namespace standin_test

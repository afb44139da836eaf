// The stand-in's chats, runs and tasks as the client's commands meet them: seeded data,
// paging, runs that end in a stored reply, the manual-patch cycle, approvals, uploads,
// artifacts and reverse patches, and the refusals (signed out, strict bodies).
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "standin_harness.h"

namespace standin_test {
namespace {

// The one account of these tests: both fixtures hand it to StandInTest, and the empty-seed test
// logs in with it again after it restarts the service.
constexpr const char* kLogin = "seed@example.test";
constexpr const char* kPassword = "Pass-for-the-seed-test-5d2e";

// A file of daemon/fixtures/artifacts/ as the repository holds it.
std::string artifact_fixture(const std::string& name) {
    // Without the variable the path is resolved from the current directory, so the fixtures are
    // then found just when the tests run from the repository's root.
    const char* source = std::getenv("YUVO_SOURCE_DIR");
    return read_text(fs::path(source ? source : ".") / "daemon/fixtures/artifacts" / name);
}

// Gives each test a service of its own, already signed in, so a test may delete chats or rewrite
// the control file without touching the next one. Runs last 300 ms here: long enough to be seen as
// active right after a send, short enough to wait for.
class Seeded : public StandInTest {
  protected:
    Seeded() : StandInTest(kLogin, kPassword) {}
    void SetUp() override {
        // A fatal failure inside start() returns from start() alone; the wrapper ends SetUp as
        // well, so sign_in() is not tried against a service that never came up.
        ASSERT_NO_FATAL_FAILURE(start(Json{{"run_ms", 300}}));
        sign_in();
    }

    // For requests that must succeed. A wrong status is recorded but does not stop the test, and
    // the body is parsed all the same; tests that expect a refusal use call() and look at the
    // status themselves.
    Json post(const std::string& target, const Json& body) {
        Reply r = call("POST", target, body);
        EXPECT_EQ(r.status, 200) << target << " " << r.body;
        return r.json();
    }
    // Polls the run until its script is over (300 ms here).
    void wait_run(const std::string& run) {
        // 100 polls 50 ms apart give a run at least 5 s to end, against the 300 ms it is set to
        // take, so a slow machine does not fail the test.
        for (int i = 0; i < 100; ++i) {
            // Any status but "running" counts as the end, cancelled or failed too; a caller that
            // cares which one it was checks the stored message.
            if (get("/v1/chat/runs/" + run)["status"] != "running") return;
            std::this_thread::sleep_for(Ms(50));
        }
        // FAIL leaves this helper and not the test that called it, which is why callers wrap
        // wait_run in ASSERT_NO_FATAL_FAILURE.
        FAIL() << "run " << run << " never ended";
    }
};

// Walks the chat from its newest page to its oldest by handing each page's next_cursor back as
// "before", and collects the ids and page sizes on the way.
TEST_F(Seeded, ThreeHundredMessagesPageBackWithoutRepeats) {
    std::set<std::string> seen;
    std::vector<size_t> sizes;
    std::string before;
    for (;;) {
        // The first request carries no "before" at all, which asks for the newest page; an empty
        // cursor is never sent.
        Json page = get("/v1/chat/chats/chat-long/messages?limit=80" +
                        (before.empty() ? "" : "&before=" + before));
        sizes.push_back(page["messages"].size());
        // insert() reports false for an id already in the set, so a message that two pages share
        // at their border fails here.
        for (const auto& m : page["messages"]) EXPECT_TRUE(seen.insert(m["id"]).second);
        if (!page["has_more"].get<bool>()) {
            // The last page must say it twice: has_more is false and the cursor is empty, so a
            // client may go by either.
            EXPECT_EQ(page["next_cursor"], "");
            break;
        }
        before = page["next_cursor"];
    }
    // 300 messages in pages of 80 make three full pages and a rest of 300 - 240 = 60. Together
    // with the unique ids this shows that nothing was skipped.
    EXPECT_EQ(sizes, (std::vector<size_t>{80, 80, 80, 60}));
}

TEST_F(Seeded, AReplyBecomesTheNewestMessageAndSearchFindsIt) {
    // The answer to a send names both the run and the message its reply will be stored under
    // (assistant_id), before that reply is finished.
    Json sent = post("/v1/chat/chats/chat-markdown/messages", {{"artifact_ids", Json::array()},
                                                               {"client_message_id", "u_1"},
                                                               {"content", "Привет"},
                                                               {"ui_locale", "en"}});
    // Has to come before the wait: the chat has an active run just while the script plays, and
    // this check relies on the request arriving within those 300 ms.
    EXPECT_EQ(get("/v1/chat/chats/chat-markdown/active-run")["run_id"], sent["run_id"]);
    ASSERT_NO_FATAL_FAILURE(wait_run(sent["run_id"]));
    // A limit of 2 takes the two newest messages, yet they come oldest first: the question at
    // index 0, its reply at index 1.
    Json page = get("/v1/chat/chats/chat-markdown/messages?limit=2");
    ASSERT_EQ(page["messages"].size(), 2u);
    EXPECT_EQ(page["messages"][0]["content"], "Привет");
    EXPECT_EQ(page["messages"][1]["id"], sent["assistant_id"]);
    EXPECT_EQ(page["messages"][1]["lifecycle_status"], "completed");
    EXPECT_EQ(get("/v1/chat/chats/chat-markdown/active-run")["active"], false);

    // Searched after the run has ended. The chat has to be the first hit; further hits from other
    // chats would not matter.
    Json found = get("/v1/chat/search?q=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82&limit=5");
    ASSERT_FALSE(found["items"].empty());
    EXPECT_EQ(found["items"][0]["chat_id"], "chat-markdown");
}

TEST_F(Seeded, StopKeepsThePartialOutputAndARepeatedClarificationFindsItsChild) {
    // Rewriting the control file changes the running service, with no restart. At 60 s the run
    // cannot end by itself before the test has interrupted and stopped it.
    write_text(tree.runtime_dir() / "stand-in-control.json", Json{{"run_ms", 60000}}.dump());
    Json sent = post("/v1/chat/chats/chat-pinned/messages", {{"artifact_ids", Json::array()},
                                                             {"client_message_id", "u_2"},
                                                             {"content", "Долгий вопрос"},
                                                             {"ui_locale", "ru"}});
    // Kept as one constant because both requests must be identical, client_message_id included:
    // that makes the second a repeat and not a new clarification.
    const Json clarification = {{"artifact_ids", Json::array()},
                                {"client_message_id", "i_1"},
                                {"partial_output", "Нач"},
                                {"text", "Короче"},
                                {"ui_locale", "ru"}};
    const std::string run = sent["run_id"];
    Json first = post("/v1/chat/runs/" + run + "/intervene", clarification);
    // A client that lost the first answer sends the same again. It must get the child run that
    // already exists, or one clarification would start two runs.
    Json again = post("/v1/chat/runs/" + run + "/intervene", clarification);
    EXPECT_EQ(first["child_run_id"], again["child_run_id"]);
    EXPECT_NE(first["child_run_id"], run);

    // The child is stopped, not the run first sent: the clarification has moved the work to it.
    // The client passes the text it had shown so far.
    Json stopped = post("/v1/chat/runs/" + first["child_run_id"].get<std::string>() + "/stop",
                        {{"partial_output", "Почти готово"}});
    EXPECT_EQ(stopped["status"], "cancelled");
    // The newest message holds the text given to stop, not the "Нач" sent with the clarification,
    // and is marked cancelled rather than completed.
    Json last = get("/v1/chat/chats/chat-pinned/messages?limit=1")["messages"][0];
    EXPECT_EQ(last["content"], "Почти готово");
    EXPECT_EQ(last["lifecycle_status"], "cancelled");
}

// Follows one edit through its states: prepared against a known digest, listed and reviewable
// while it waits, refused for a stale version, approved, then written to the repository and gone
// from the list.
TEST_F(Seeded, TheManualPatchCycleEndsInTheDevicesReceipt) {
    const std::string m = "/v1/work/tasks/task-ready/repository/manual-patches";
    Json source = get("/v1/work/tasks/task-ready/repository/edit-source?path=README.md");
    const std::string sha = source["repository"]["sha256"];
    std::string upper = sha;
    // The digest is sent in capitals to show that expected_sha256 is compared without regard to
    // case; the letters a to f are all that changes.
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    Json prepared = post(m, {{"expected_sha256", upper},
                             {"path", "README.md"},
                             {"request_id", "req-0001"},
                             {"text", "# new\r\n"}});
    const Json op = prepared["operation"];
    EXPECT_EQ(op["status"], "waiting_approval");
    const std::string id = op["operation_id"];
    // An operation that waits for a decision is in the list; the last check of the test finds the
    // list empty once it is decided.
    EXPECT_EQ(get(m)["operations"].size(), 1u);
    // The review must show the exact text to be written, CRLF included, since that is what the
    // user approves.
    EXPECT_EQ(get(m + "/" + id + "/review")["operation"]["review"]["text"], "# new\r\n");

    // The digest is right but the version is not: 2 where the operation stands at 1. The conflict
    // must leave the operation as it was, for the approval below still goes through with version
    // 1.
    Reply stale = call("POST", m + "/" + id + "/decision",
                       Json{{"decision", "approve"},
                            {"expected_version", 2},
                            {"operation_sha256", op["operation_sha256"]}});
    EXPECT_EQ(stale.status, 409);
    post(m + "/" + id + "/decision", {{"decision", "approve"},
                                      {"expected_version", 1},
                                      {"operation_sha256", op["operation_sha256"]}});
    // Decided operations leave the list but can still be read by id, which is how the client
    // learns of the receipt.
    Json status = get(m + "/" + id)["operation"];
    EXPECT_EQ(status["device_receipt_recorded"], true);
    Json after = get("/v1/work/tasks/task-ready/repository/edit-source?path=README.md");
    EXPECT_EQ(after["repository"]["text"], "# new\r\n");
    // The digest must move with the text, and the operation must report the new one, so that the
    // next edit can be prepared from either answer.
    EXPECT_NE(after["repository"]["sha256"], sha);
    EXPECT_EQ(status["sha256"], after["repository"]["sha256"]);
    EXPECT_TRUE(get(m)["operations"].empty());
}

// One pending approval is visible in two places, the task's flow and the chat the task came from.
// Deciding it through the task must clear both.
TEST_F(Seeded, ADecidedApprovalLeavesTheFlowAndTheChat) {
    Json flow = get("/v1/work/tasks/task-approval");
    ASSERT_EQ(flow["approvals"].size(), 1u);
    Json approval = flow["approvals"][0];
    EXPECT_EQ(approval["request"]["kind"], "local.run");
    EXPECT_EQ(get("/v1/chat/chats/chat-task-source/approvals")["approvals"].size(), 1u);
    const std::string path = "/v1/work/tasks/task-approval/integrations/approvals/" +
                             approval["operation_id"].get<std::string>() + "/decision";
    // A digest of the right length that is not the operation's own. The refusal must not use up
    // the approval, as the decision after it has to succeed.
    Reply wrong = call("POST", path,
                       Json{{"decision", "approve"},
                            {"expected_version", 1},
                            {"operation_sha256", std::string(64, '0')}});
    EXPECT_EQ(wrong.status, 409);
    // Version and digest are taken from the flow just read, so the decision applies to exactly the
    // request that was shown.
    post(path, {{"decision", "approve"},
                {"expected_version", approval["version"]},
                {"operation_sha256", approval["operation_sha256"]}});
    EXPECT_TRUE(get("/v1/work/tasks/task-approval")["approvals"].empty());
    EXPECT_TRUE(get("/v1/chat/chats/chat-task-source/approvals")["approvals"].empty());
}

TEST_F(Seeded, DeletingATasksChatDeletesTheTask) {
    // Fetches the list anew at each call, so the same check can be made before and after the
    // deletion.
    auto listed = [&](const std::string& id) {
        // Held in a variable on purpose: looping directly over get(...)["tasks"] would leave the
        // loop with a reference into a Json that is already destroyed.
        const Json tasks = get("/v1/work/tasks");
        for (const Json& row : tasks["tasks"])
            if (row["task_id"] == id) return true;
        return false;
    };
    ASSERT_TRUE(listed("task-paused"));
    post("/v1/chat/chats/chat-task-paused/delete", Json::object());
    EXPECT_FALSE(listed("task-paused"));
    // The task must be gone when asked for by id too, not merely hidden from the list.
    EXPECT_EQ(call("GET", "/v1/work/tasks/task-paused").status, 404);
    // Guards against a deletion that takes more than the one task.
    EXPECT_TRUE(listed("task-ready"));
    // The running task's chat is refused while its run goes on, and the task stays.
    EXPECT_EQ(call("POST", "/v1/chat/chats/chat-task-running/delete", Json::object()).status, 409);
    // A refused deletion must change nothing: neither half of the pair, chat or task, may go on
    // its own.
    EXPECT_TRUE(listed("task-running"));
}

// A task's chat is titled with the start of its goal; a Russian goal is two bytes a letter,
// so a cut at a fixed byte count lands inside a letter unless it backs off to a whole one.
TEST_F(Seeded, ALongTaskGoalTitlesItsChatWithWholeCharacters) {
    // One byte for the "a" and two for each letter put the letters at bytes 1-2, 3-4 and so on up
    // to 119-120. A cut after 120 bytes would keep the first half of the last of these.
    std::string goal = "ж";  // odd start: the 120-byte cut falls mid-letter
    goal.insert(0, "a");
    while (goal.size() < 400) goal += "ж";
    Reply created =
        call("POST", "/v1/work/tasks",
             Json{{"goal", goal}, {"mode", "auto"}, {"ui_locale", "ru"}, {"workspace_id", ""}});
    ASSERT_EQ(created.status, 200) << created.body;
    const Json tasks = get("/v1/work/tasks");
    bool seen = false;
    for (const Json& row : tasks["tasks"]) {
        // A row without a chat_title counts as an empty title and is passed over, instead of
        // throwing.
        const std::string title = row.value("chat_title", "");
        // The new task's row is recognised by the leading "a" of its goal. A seeded title that
        // began with the same letter would be held to the checks below as well.
        if (title.empty() || title[0] != 'a') continue;
        seen = true;
        // The last whole letter ends at 1 + 59 × 2 = 119 bytes, one short of the cut.
        EXPECT_EQ(title.size(), 119u);
        EXPECT_EQ(goal.compare(0, title.size(), title), 0) << title;
    }
    // Without this the test would pass when no row matched, as the checks in the loop would never
    // run.
    EXPECT_TRUE(seen) << tasks.dump();
}

TEST_F(Seeded, AStaleRevisionIsAConflict) {
    Json settings = get("/v1/chat/chats/chat-markdown/execution-settings");
    // Read from the service rather than written down here, so the first change is valid whatever
    // revision the seed starts from.
    const int64_t revision = settings["selection"]["revision"];
    const Json change = {{"expected_revision", revision},
                         {"load_model", true},
                         {"preset_id", "yuvo_high"},
                         {"thinking_level", nullptr}};
    post("/v1/chat/chats/chat-markdown/execution-settings", change);
    // The same body again. The first change has moved the revision on, so the expected_revision in
    // it is now out of date, and the second writer is told so instead of overwriting.
    Reply stale = call("POST", "/v1/chat/chats/chat-markdown/execution-settings", change);
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.json(), (Json{{"detail", "revision_conflict"}}));
    // Resuming a task is guarded by a revision of its own kind; here too a mismatch is a 409.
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
    EXPECT_EQ(read["repository"]["lines"][0], "1: 001 info request handled in 4 ms");
    EXPECT_EQ(read["repository"]["next_start"], 181);
    // The editor must get the line endings as stored: turned into bare LF, the file would be
    // changed throughout by the first save.
    Json crlf = get(r + "edit-source?path=docs%2Fwindows-notes.txt");
    EXPECT_NE(crlf["repository"]["text"].get<std::string>().find("\r\n"), std::string::npos);
    Json cyrillic = get(r + "list?path=docs&limit=200")["repository"]["entries"];
    bool named = false;
    for (const auto& e : cyrillic) named = named || e["name"] == "Заметки.md";
    EXPECT_TRUE(named);
    Json wide = get(r + "read?path=data%2Flong-line.txt&start=1&limit=5&column=0");
    EXPECT_EQ(wide["repository"]["next_cursor"], (Json{{"start", 1}, {"column", 4000}}));
    // As many entries as the limit allows, plus the truncated mark, which tells the client that
    // the folder holds more than it was given.
    Json samples = get(r + "list?path=data%2Fsamples&limit=160")["repository"];
    EXPECT_EQ(samples["entries"].size(), 160u);
    EXPECT_EQ(samples["truncated"], true);
    // Compared whole, because a file that mixes both endings shows at once any attempt to settle
    // on one of them.
    Json mixed = get(r + "edit-source?path=docs%2Fmixed-endings.txt")["repository"];
    EXPECT_EQ(mixed["text"], "first line, CRLF\r\nsecond line, bare LF\nthird line, CRLF\r\n");
}

TEST_F(Seeded, BenchSwitchAddsTheLargeFolderAndFileOnce) {
    const std::string r = "/v1/work/tasks/task-ready/repository/";
    // The folder must not exist until the switch is written, so the other tests work on the small
    // project. The requests after it then show that the switch is read while the service runs.
    EXPECT_EQ(call("GET", r + "list?path=bench&limit=10").status, 404);
    write_text(tree.runtime_dir() / "stand-in-control.json",
               Json{{"bench_repository", true}}.dump());
    Json folder = get(r + "list?path=bench%2Ffolder&limit=200")["repository"];
    EXPECT_EQ(folder["entries"].size(), 200u);
    EXPECT_EQ(folder["truncated"], true);
    Json huge = get(r + "list?path=bench%2Fhuge&limit=200")["repository"];
    EXPECT_EQ(huge["entries"].size(), 200u);
    // Names are padded with zeros, so sorting by name is also sorting by number, and a cut list
    // starts at the first entry.
    EXPECT_EQ(huge["entries"][0]["name"], "entry-00001.txt");
    EXPECT_EQ(huge["truncated"], true);
    Json top = get(r + "list?path=bench&limit=10")["repository"]["entries"];
    EXPECT_EQ(top.size(), 3u);  // folder, huge, long.log
    Json source = get(r + "edit-source?path=bench%2Flong.log")["repository"];
    const std::string text = source["text"];
    // 100000 lines within 5.5 to 7.0 million bytes come to some 55 to 70 bytes a line on average,
    // so the file is big through its number of lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100000);
    EXPECT_GT(text.size(), 5'500'000u);
    EXPECT_LT(text.size(), 7'000'000u);
    Json wide = get(r + "read?path=bench%2Flong.log&start=5000&limit=3&column=0")["repository"];
    EXPECT_EQ(wide["lines"].size(), 1u);
    EXPECT_EQ(wide["next_cursor"], (Json{{"start", 5000}, {"column", 4000}}));
    // Read again on the next request: the files are not made twice.
    EXPECT_EQ(get(r + "edit-source?path=bench%2Flong.log")["repository"]["sha256"],
              source["sha256"]);
}

TEST_F(Seeded, ChatSwitchSeedsTheListOnceWithPinnedArchivedAndLongTitles) {
    // Counted first because the usual seed has chats too; the totals below are relative to it.
    const size_t before = get("/v1/chat/chats")["chats"].size();
    write_text(tree.runtime_dir() / "stand-in-control.json", Json{{"seed_chats", 1000}}.dump());
    Json chats = get("/v1/chat/chats")["chats"];
    ASSERT_EQ(chats.size(), before + 1000);
    // The switch is still in the control file at this second request, and must not add another
    // thousand.
    EXPECT_EQ(get("/v1/chat/chats")["chats"].size(), before + 1000);
    size_t pinned = 0, archived = 0, long_titles = 0, drafts = 0;
    for (const auto& chat : chats) {
        // The usual seed has pinned and archived chats of its own, which would spoil the counts.
        if (!chat["id"].get<std::string>().starts_with("chat-many-")) continue;
        // Each comparison adds 1 or 0. Comparing with true also keeps a value of another type from
        // counting as set.
        pinned += chat["pinned"] == true;
        archived += chat["archived"] == true;
        drafts += chat["empty_draft"] == true;
        // Length is in bytes, so a title in Cyrillic passes 120 with 61 letters.
        long_titles += chat["title"].get<std::string>().size() > 120;
    }
    EXPECT_EQ(pinned, 2u);
    EXPECT_EQ(archived, 10u);
    EXPECT_EQ(long_titles, 100u);
    EXPECT_EQ(drafts, 0u);
    // The oldest seeded chat is last, and search reaches it by its title.
    EXPECT_EQ(chats.back()["id"], "chat-many-01000");
    // The limit of 5 leaves room for wrong hits, so a single row shows that the number matched
    // this chat alone.
    Json found = get("/v1/chat/search?q=%D0%A7%D0%B0%D1%82%2001000&limit=5")["items"];
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["chat_id"], "chat-many-01000");
    // The count is looked at when a request comes in, so an unacceptable one shows as a 500 on
    // that request and the service is not given a shortened list instead.
    write_text(tree.runtime_dir() / "stand-in-control.json", Json{{"seed_chats", 50001}}.dump());
    EXPECT_EQ(call("GET", "/v1/chat/chats").status, 500);
}

TEST_F(Seeded, SignedOutAndMalformedRequestsAreRefused) {
    // The title alone would be a valid rename. The unknown field beside it makes the whole body
    // refused, and the answer names it, quotes included, so the sender can find it.
    Reply extra =
        call("POST", "/v1/chat/chats/chat-markdown/rename", Json{{"title", "x"}, {"pinned", true}});
    EXPECT_EQ(extra.status, 400);
    EXPECT_NE(extra.json()["detail"].get<std::string>().find("\"pinned\""), std::string::npos);
    // The right field with the wrong type: a number is not turned into a string.
    Reply typed = call("POST", "/v1/chat/chats", Json{{"title", 5}});
    EXPECT_EQ(typed.status, 400);

    // The space before the colon is the point: a body that had been parsed and written out again
    // would lose it. It goes through http(), which takes the text as it is, not through call()
    // with a Json.
    const std::string raw = R"({"title" : "Сырой"})";
    Reply made = http("POST", "/v1/chat/chats", token, raw);
    EXPECT_EQ(made.status, 200) << made.curl_code << " " << made.body;
    // The log is JSON lines, so the body stands in it as an escaped string; dumping the raw text
    // as a Json string gives the same form to search for.
    std::string log = read_text(tree.runtime_dir() / "stand-in-requests.jsonl");
    EXPECT_NE(log.find(Json(raw).dump()), std::string::npos);  // body_text as received

    ASSERT_EQ(call("POST", "/v1/auth/logout", Json::object()).status, 200);
    // After logout the chats, the tasks and the runs must all give the same answer, which the
    // client takes as its sign to show the login.
    for (const auto& target : {"/v1/chat/chats", "/v1/work/tasks", "/v1/chat/runs/run-1"}) {
        Reply r = call("GET", target);
        EXPECT_EQ(r.status, 401) << target;
        EXPECT_EQ(r.json(), (Json{{"detail", "not_authenticated"}}));
    }
}

// Restarts the service with another seed, as the one the fixture started already holds the demo
// data.
TEST_F(Seeded, AnEmptySeedStartsWithNothing) {
    // The old process has to go before its descriptor is removed and a second one starts in the
    // same runtime directory.
    service.reset();
    write_text(tree.runtime_dir() / "stand-in-control.json", Json{{"seed", "empty"}}.dump());
    // A descriptor left behind would satisfy the wait below at once, and the test would talk to
    // the old process's address with its old token.
    std::filesystem::remove(tree.runtime_dir() / "runtime-v1.json");
    service = std::make_unique<Process>(service_args(::getpid()), tree.env(),
                                        tree.root / "stand-in-2.out");
    auto descriptor = wait_for_json_file(tree.runtime_dir() / "runtime-v1.json");
    ASSERT_TRUE(descriptor);
    // The new process publishes an ipc_token of its own, so the member is replaced before the
    // login and the requests after it.
    token = descriptor->value("ipc_token", "");
    call("POST", "/v1/auth/login", Json{{"login", kLogin}, {"password", kPassword}});
    // The whole body is compared, so the list must be there as an empty array, not be null or
    // absent.
    EXPECT_EQ(get("/v1/chat/chats"), (Json{{"chats", Json::array()}}));
    EXPECT_EQ(get("/v1/work/tasks"), (Json{{"tasks", Json::array()}}));
}

TEST_F(Seeded, UploadsReadOnlyRegularFilesAndPastesOnlyImages) {
    const std::string c = "/v1/chat/chats/chat-empty";
    const fs::path file = tree.root / "notes.txt";
    write_text(file, "abc");
    // Points at the very file that is accepted below, so its refusal can be due to nothing but its
    // being a link.
    fs::create_symlink(file, tree.root / "link.txt");
    // Opening a pipe for reading normally blocks until somebody writes to it. Nobody ever does
    // here, so a service that opened first and checked later would hang.
    ASSERT_EQ(::mkfifo((tree.root / "pipe").c_str(), 0600), 0);
    Json record = post(c + "/attachments/path", {{"path", file.string()}});
    EXPECT_EQ(record.size(), 4u);  // the bare record: the client wraps it in "artifact"
    EXPECT_EQ(record["name"], "notes.txt");
    EXPECT_EQ(record["size"], 3);
    EXPECT_EQ(record["mime"], "text/plain");
    const std::string id = record["artifact_id"];
    EXPECT_EQ(get(c + "/artifacts/" + id + "/preview?media=false")["text"], "abc");

    // 400 is for a path that may not be used: relative, a link, a pipe, a folder. 404 is for a
    // proper path with nothing at it.
    const std::pair<std::string, long> refused_paths[] = {
        {"notes.txt", 400},
        {(tree.root / "link.txt").string(), 400},
        {(tree.root / "pipe").string(), 400},  // answered at once, never waited on
        {tree.root.string(), 400},
        {(tree.root / "gone.txt").string(), 404}};
    for (const auto& [path, status] : refused_paths)
        EXPECT_EQ(call("POST", c + "/attachments/path", Json{{"path", path}}).status, status)
            << path;
    // A good file does not help when the chat is unknown.
    EXPECT_EQ(
        call("POST", "/v1/chat/chats/chat-nope/attachments/path", Json{{"path", file.string()}})
            .status,
        404);

    // Eight base64 characters with two of padding carry 6 - 2 = 4 bytes, so the size is that of
    // the decoded data and not of the text.
    Json pasted =
        post(c + "/attachments/clipboard", {{"data_url", "data:image/gif;base64,R0lGOA=="}});
    EXPECT_EQ(pasted["mime"], "image/gif");
    EXPECT_EQ(pasted["size"], 4);
    // Each entry breaks one rule: not an image, no base64 mark, characters outside base64, no
    // "data:" in front, a kind of image that pastes do not take, and no data at all. The SVG entry
    // shows that starting with "image/" is not enough.
    for (const char* url :
         {"data:text/plain;base64,YWJj", "data:image/png,abc", "data:image/png;base64,***",
          "image/png;base64,YWJj", "data:image/svg+xml;base64,YWJj", "data:image/png;base64,"})
        EXPECT_EQ(call("POST", c + "/attachments/clipboard", Json{{"data_url", url}}).status, 400)
            << url;
}

TEST_F(Seeded, SeededFilesAreServedAsTheyAreAndSavedWhole) {
    const std::string m = "/v1/chat/chats/chat-markdown/artifacts/";
    Json listed = get("/v1/chat/chats/chat-markdown/messages?limit=80")["messages"];
    EXPECT_EQ(listed[0]["attachments"][0]["artifact_id"], "art-screenshot");
    // The size listed must be that of the real file, as the client shows it before it has loaded
    // anything.
    EXPECT_EQ(listed[0]["attachments"][0]["size"], artifact_fixture("screenshot.png").size());

    const fs::path target = tree.root / "saved.wav";
    // Another chat's file is not found through this one.
    EXPECT_EQ(call("POST", m + "art-voice-note/save-path", Json{{"path", target.string()}}).status,
              404);
    // Something is already at the target, so the save has to replace it; the comparison below
    // would show any remains.
    write_text(target, "an older file");
    post("/v1/chat/chats/chat-voice/artifacts/art-voice-note/save-path",
         {{"path", target.string()}});
    EXPECT_EQ(read_text(target), artifact_fixture("voice-note.wav"));
    const std::string media =
        get("/v1/chat/chats/chat-voice/artifacts/art-voice-note/preview?media=true")["media_url"];
    EXPECT_TRUE(media.starts_with("data:audio/wav;base64,UklGR")) << media.substr(0, 40);
    // A bare name is refused, since it would be taken from the service's working directory, which
    // the user does not see.
    EXPECT_EQ(call("POST", m + "art-report/save-path", Json{{"path", "saved.pdf"}}).status, 400);
    // 415 says that the file exists but cannot be shown as media; 404 would send the client
    // looking for a lost file.
    EXPECT_EQ(call("GET", m + "art-report/preview?media=true").status, 415);

    // The log is longer than a preview may be, so the text is cut at 65536 bytes. Stepping back to
    // a character's start costs at most 3 bytes in UTF-8, hence the narrow range checked below.
    Json text = get(m + "art-build-log/preview?media=false");
    EXPECT_EQ(text["kind"], "text");
    EXPECT_EQ(text["truncated"], true);
    const std::string shown = text["text"];
    EXPECT_LE(shown.size(), 65536u);
    EXPECT_GT(shown.size(), 65530u);  // cut at a character's start, not short of the limit
    EXPECT_TRUE(artifact_fixture("build-log.txt").starts_with(shown));
    EXPECT_EQ(get(m + "art-report/preview?media=false")["kind"], "file");
    Json image = get(m + "art-screenshot/preview?media=false");
    EXPECT_EQ(image["kind"], "image");
    EXPECT_TRUE(image["data_url"].get<std::string>().starts_with("data:image/png;base64,iVBOR"));
    // "media" has no default: leaving it out is a malformed request.
    EXPECT_EQ(call("GET", m + "art-report/preview").status, 400);
}

// `git apply` takes each reverse patch: the changed file goes back to what it was, the added
// one is deleted. Once the file has changed since, the undo is refused.
TEST_F(Seeded, ReversePatchesUndoTheirChangeUntilTheFileChanges) {
    const std::string t = "/v1/work/tasks/task-completed";
    for (const char* change : {"change-1", "change-2"}) {
        SCOPED_TRACE(change);
        Json undo = get(t + "/changes/" + change + "/undo-preview");
        const std::string path = undo["path"];
        // A folder for each change, so the second patch cannot meet what the first left.
        const fs::path project = tree.root / change;
        fs::create_directories((project / path).parent_path());
        // The patch has to fit the file as it stands now, so the present text comes from the
        // repository itself. Another task's view will do, since both tasks look at the same
        // project.
        Json source = get("/v1/work/tasks/task-ready/repository/edit-source?path=" + path);
        write_text(project / path, source["repository"]["text"]);
        write_text(project / "undo.patch", undo["patch"]);
        const std::string apply = "cd '" + project.string() + "' && git apply undo.patch";
        // Zero means that both the cd and git succeeded. A patch whose context lines do not match
        // would make git apply fail.
        ASSERT_EQ(std::system(apply.c_str()), 0) << undo["patch"].get<std::string>();
        // An empty text stands for a file that did not exist before the change, so undoing it must
        // remove the file and not leave an empty one.
        if (undo["text"] == "")
            EXPECT_FALSE(fs::exists(project / path));
        else
            EXPECT_EQ(read_text(project / path), undo["text"]);
    }
    EXPECT_TRUE(get(t + "/changes/change-2/undo-preview")["patch"].get<std::string>().starts_with(
        "--- a/docs/windows-notes.txt\n+++ /dev/null\n"));

    const std::string m = "/v1/work/tasks/task-ready/repository/manual-patches";
    // From here the file is changed for good, so this part follows the loop, which still needed it
    // as change-1 left it.
    Json source = get("/v1/work/tasks/task-ready/repository/edit-source?path=src/util/strings.cpp");
    Json op = post(m, {{"expected_sha256", source["repository"]["sha256"]},
                       {"path", "src/util/strings.cpp"},
                       {"request_id", "req-undo-1"},
                       {"text", "// changed\n"}})["operation"];
    // Preparing the edit writes nothing; the approval does, and that is what makes the older undo
    // unusable.
    post(m + "/" + op["operation_id"].get<std::string>() + "/decision",
         {{"decision", "approve"},
          {"expected_version", 1},
          {"operation_sha256", op["operation_sha256"]}});
    Reply changed = call("GET", t + "/changes/change-1/undo-preview");
    EXPECT_EQ(changed.status, 409);
    EXPECT_EQ(changed.json(), (Json{{"detail", "desktop_undo_file_changed"}}));
}

// The changed-files list has one row per file: its latest change and all of its changes oldest
// first; only the latest can still be undone, as the file now stands as it left it.
TEST_F(Seeded, ChangedFilesGroupEachFilesChangesOldestFirst) {
    // Two changes to two different files give two rows, each with a history of one.
    Json completed = get("/v1/work/tasks/task-completed")["changed_files"]["files"];
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[0]["kind"], "modified");
    EXPECT_EQ(completed[1]["kind"], "created");
    EXPECT_EQ(completed[1]["history"], Json::array({"change-2"}));

    const std::string t = "/v1/work/tasks/task-paused";
    // Three changes to one file fold into a single row, whose operation_id is that of the latest.
    Json files = get(t)["changed_files"]["files"];
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["path"], "README.md");
    EXPECT_EQ(files[0]["operation_id"], "task-paused-change-3");
    EXPECT_EQ(files[0]["history"], Json::array({"task-paused-change-1", "task-paused-change-2",
                                                "task-paused-change-3"}));
    EXPECT_EQ(get(t + "/changes/task-paused-change-3")["undo_available"], true);
    EXPECT_EQ(get(t + "/changes/task-paused-change-1")["undo_available"], false);
    // Undoing the latest goes back to the version the one before left.
    EXPECT_EQ(get(t + "/changes/task-paused-change-3/undo-preview")["text"],
              get(t + "/changes/task-paused-change-2")["content"]);
    // The preview must refuse an older change just as undo_available says, for a client may ask
    // without looking at the flag.
    EXPECT_EQ(call("GET", t + "/changes/task-paused-change-2/undo-preview").status, 409);
}

// A query as the page sends it: every byte but letters and digits escaped.
std::string escaped(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because the bytes of a Cyrillic letter are above 127: as a signed char they would
    // be negative, no valid argument for isalnum and a negative index into hex.
    for (unsigned char c : text) {
        // The second test keeps a locale from counting some high byte as a letter and letting it
        // through unescaped.
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits, then the low four: byte 0xD0 gives hex[13] and hex[0], so "%D0".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

TEST_F(Seeded, SearchFoldsTheCaseOfEveryAlphabet) {
    // Folding has to work on characters, not bytes: "Ь" is D0 AC in UTF-8 and "ь" is D1 8C, so
    // both bytes differ.
    for (const std::string query : {"казань", "КАЗАНЬ", "Казань", "кАзАнЬ"}) {
        SCOPED_TRACE(query);
        Json found = get("/v1/chat/search?q=" + escaped(query) + "&limit=10");
        ASSERT_EQ(found["items"].size(), 1u);
        EXPECT_EQ(found["items"][0]["chat_id"], "chat-trip");
    }
    const std::string id = post("/v1/chat/chats", {{"title", "Ελλάδα και Ёлка"}})["chat_id"];
    // These letters break a fixed offset. Most Russian and Greek capitals lie 32 below their small
    // letters, but "Ё" lies 80 below "ё" and "Ά" 38 below "ά".
    for (const std::string query : {"ελλάδα", "ёлка", "ΕΛΛΆΔΑ"}) {
        SCOPED_TRACE(query);
        Json found = get("/v1/chat/search?q=" + escaped(query) + "&limit=10");
        ASSERT_EQ(found["items"].size(), 1u);
        EXPECT_EQ(found["items"][0]["chat_id"], id);
    }
}

// Accepts a row that carries its id under either name. An unknown chat gives an empty title, which
// then fails the caller's comparison instead of throwing.
std::string title_in(const Json& list, const std::string& id) {
    for (const auto& row : list["chats"])
        if (row["id"] == id || row.value("chat_id", "") == id) return row["title"];
    return "";
}

TEST_F(Seeded, ANewChatIsNamedAfterItsFirstMessage) {
    const auto title_of = [&](const std::string& id) {
        return title_in(get("/v1/chat/chats"), id);
    };
    const std::string long_text =
        "Расскажи подробно, как устроен подсчёт слов и строк в этом проекте и что можно улучшить";
    // Title at creation, first message, title expected. The default title is replaced in both
    // languages, a title the user chose is kept. Runs of spaces and line breaks become one space.
    // The long text is cut between words: 58 characters are kept, and the next word would have
    // made it 66.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"Новый чат", "  Как  посчитать строки\nв файле?  ", "Как посчитать строки в файле?"},
        {"New chat", "Plan a trip", "Plan a trip"},
        {"Новый чат", long_text, "Расскажи подробно, как устроен подсчёт слов и строк в этом…"},
        {"Мои заметки", "Первое сообщение", "Мои заметки"},
    };
    for (const auto& [title, first, expected] : cases) {
        SCOPED_TRACE(first);
        const std::string id = post("/v1/chat/chats", {{"title", title}})["chat_id"];
        // The chat's id makes the message id unique in each case, so no send is taken for a repeat
        // of an earlier one.
        Json sent = post("/v1/chat/chats/" + id + "/messages", {{"artifact_ids", Json::array()},
                                                                {"client_message_id", "u-" + id},
                                                                {"content", first},
                                                                {"ui_locale", "ru"}});
        ASSERT_NO_FATAL_FAILURE(wait_run(sent["run_id"]));
        EXPECT_EQ(title_of(id), expected);
        // By now the title is no longer a default one, or was never one, so a second message has
        // to leave it alone.
        post("/v1/chat/chats/" + id + "/messages", {{"artifact_ids", Json::array()},
                                                    {"client_message_id", "v-" + id},
                                                    {"content", "Второе сообщение"},
                                                    {"ui_locale", "ru"}});
        EXPECT_EQ(title_of(id), expected) << "only the first names it";
    }
}

TEST_F(Seeded, AnswersFollowTheQuestionsWordsTheSameEveryTime) {
    // Question, locale, and a piece of markup that just the right kind of answer contains: a
    // table's rule, a code fence, a numbered bold item, or the question quoted back.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"Сравни варианты в таблице", "ru", "|---|"},
        {"Напиши код для подсчёта слов", "ru", "```python"},
        {"Составь план релиза", "ru", "1. **"},
        {"Compare the options", "en", "| Option |"},
        {"Привет", "ru", "«Привет»"},
    };
    std::string first_answer;
    for (int round = 0; round < 2; ++round) {
        for (const auto& [question, locale, mark] : cases) {
            SCOPED_TRACE(question);
            // The round is part of the client_message_id; with the same id the second round would
            // be a repeat of the first send and prove nothing.
            Json sent = post("/v1/chat/chats/chat-markdown/messages",
                             {{"artifact_ids", Json::array()},
                              {"client_message_id", question + std::to_string(round)},
                              {"content", question},
                              {"ui_locale", locale}});
            ASSERT_NO_FATAL_FAILURE(wait_run(sent["run_id"]));
            Json page = get("/v1/chat/chats/chat-markdown/messages?limit=1");
            const std::string answer = page["messages"][0]["content"];
            EXPECT_NE(answer.find(mark), std::string::npos) << answer;
            if (question == "Привет" && round == 0) first_answer = answer;
            if (question == "Привет" && round == 1) {
                // Four other questions have been asked in this chat in between, so equal answers
                // show that the reply depends on the question and not on the history.
                EXPECT_EQ(answer, first_answer);
            }
        }
    }
}

TEST_F(Seeded, TheBlockedTaskSaysWhyAndWhatToDo) {
    Json task = get("/v1/work/tasks/task-blocked");
    EXPECT_EQ(task["reason"], "toolchain_missing");
    Json messages = get("/v1/chat/chats/chat-task-blocked/messages?limit=10")["messages"];
    ASSERT_EQ(messages.size(), 2u);
    const Json& report = messages[1];
    EXPECT_EQ(report["role"], "assistant");
    // The link between report and task: the steps saved with the message are those of the task's
    // last run.
    EXPECT_EQ(report["response_meta"]["engineer_progress_run_id"], task["last_run_id"]);
    const std::string text = report["content"];
    EXPECT_NE(text.find("MSVC"), std::string::npos) << "the reason";
    EXPECT_NE(text.find("Что сделать"), std::string::npos) << "the next step";
    EXPECT_EQ(report["response_meta"]["engineer_progress_v1"].size(), 3u);
    Json done = get("/v1/chat/chats/chat-task-completed/messages?limit=10")["messages"];
    EXPECT_EQ(done.back()["response_meta"]["engineer_progress_v1"].size(), 6u)
        << "the finished task keeps its steps";
}

TEST_F(Seeded, TheRunningTasksStreamKeepsSendingStepsWhileOpen) {
    const std::string run = get("/v1/work/tasks/task-running")["active_run_id"];
    // The ticket's answer is a full URL, while http() wants the path alone; the address in front
    // is cut off by its length below.
    const std::string url = post("/v1/chat/runs/" + run + "/stream-ticket", Json::object())["url"];
    // Four minutes of steps are there at once; more come while the stream stays open.
    Reply read = http("GET", url.substr(std::string("http://127.0.0.1:43137").size()), token,
                      std::nullopt, Ms(7500));
    // The stream does not end by itself, so the read is cut off after 7.5 s and whatever arrived
    // by then is examined. The status is not what counts here.
    int events = 0;
    std::set<std::string> types;
    std::istringstream lines(read.body);
    for (std::string line; std::getline(lines, line);) {
        // In an event stream each event carries one "id:" line, so counting these counts events
        // whatever their data holds.
        if (line.starts_with("id: ")) ++events;
        if (line.starts_with("event: ")) types.insert(line.substr(7));
    }
    // On failure the end of the stream is printed. The min() keeps the start from going below zero
    // when the body is shorter than 400 bytes.
    EXPECT_GE(events, 83) << read.body.substr(read.body.size() -
                                              std::min<size_t>(read.body.size(), 400));
    for (const char* type : {"task.progress.delta", "tool.started", "tool.completed", "token"})
        EXPECT_TRUE(types.contains(type)) << type;
    // The steps keep coming because the run goes on; an event that ended it would make the client
    // close the stream.
    EXPECT_FALSE(types.contains("run.completed"));
}

// The same account with the benchmark's seed. It is a fixture of its own because the seed must be
// chosen before the service starts.
class BenchSeeded : public StandInTest {
  protected:
    BenchSeeded() : StandInTest(kLogin, kPassword) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(Json{{"seed", "work_bench"}}));
        sign_in();
    }
};

// The work view's benchmark opens these: a full page of transcript with 600 saved steps, 24
// images and a final report that counts as one.
TEST_F(BenchSeeded, LargeTasksCarryAFullPageOfWork) {
    for (const std::string id : {"task-bench-1", "task-bench-2", "task-bench-live"}) {
        SCOPED_TRACE(id);
        Json task = get("/v1/work/tasks/" + id);
        // In spite of its id the live task is seeded as paused, so its contents hold still while
        // they are counted.
        EXPECT_EQ(task["phase"], id == "task-bench-live" ? "paused" : "completed");
        Json messages = get("/v1/chat/chats/chat-" + id + "/messages?limit=30")["messages"];
        ASSERT_EQ(messages.size(), 30u);
        size_t steps = 0, images = 0;
        // Counted twice, as a total and as distinct ids: 600 of each means that no step is
        // repeated in another message.
        std::set<std::string> step_ids;
        for (const auto& m : messages) {
            // The user's messages are passed over before response_meta is read, as the steps
            // belong to the replies.
            if (m["role"] != "assistant") continue;
            EXPECT_EQ(m["response_meta"]["engineer_progress_run_id"], task["last_run_id"]);
            for (const auto& step : m["response_meta"]["engineer_progress_v1"])
                step_ids.insert(step["id"].get<std::string>()), ++steps;
            images += m["attachments"].size();
        }
        EXPECT_EQ(steps, 600u);
        EXPECT_EQ(step_ids.size(), 600u);
        EXPECT_EQ(images, 24u);
        const Json& report = messages.back();
        // A missing mark counts as not verified, which is what the unfinished task must show; the
        // two completed ones must carry it as true.
        EXPECT_EQ(report["response_meta"].value("verified", false), id != "task-bench-live");
        const std::string image = report["attachments"][0]["artifact_id"];
        const std::string media = get("/v1/chat/chats/chat-" + id + "/artifacts/" + image +
                                      "/preview?media=true")["media_url"];
        EXPECT_TRUE(media.starts_with("data:image/svg+xml;base64,")) << media.substr(0, 40);
    }
    // The demo seed is there as well.
    EXPECT_EQ(get("/v1/work/tasks/task-running")["phase"], "running");
}

}  // namespace
}  // namespace standin_test

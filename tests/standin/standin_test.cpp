// The stand-in local service as the client meets it: a real process on the fixed loop-back
// port, with its descriptor, token check, sign-in, request log and scripted faults.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "standin_harness.h"

namespace standin_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLogin = "tester@example.test";
// The log test searches the raw log for this text, so it has to be something that could not turn
// up there by chance.
constexpr const char* kPassword = "Pass-for-this-test-only-8a1c";

// Wall-clock time, because it is compared with a time written by another process; the steady clock
// above serves for deadlines only.
uint64_t now_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

std::string login_body(const std::string& login, const std::string& password) {
    return Json{{"login", login}, {"password", password}}.dump();
}

// The service listens on one fixed port, so a test has to end one service before it can start
// another that is meant to answer.
class StandIn : public ::testing::Test {
  public:
    void write_account() {
        write_text(tree.account_file(),
                   Json{{"login", kLogin}, {"password", kPassword}, {"name", "Test User"}}.dump());
    }

    // `with_localappdata` picks the runtime folder and must match the value the service is started
    // with, or the service looks for its control file elsewhere. The file may be written before or
    // after the start, since it is read on every request.
    void write_control(const Json& control, bool with_localappdata = true) {
        write_text(tree.runtime_dir(with_localappdata) / "stand-in-control.json", control.dump());
    }

    // Starts the service and waits for its descriptor.
    void start(bool with_localappdata = true) {
        // The test's own process is named as the parent to watch, so the service also ends if the
        // test dies.
        service = std::make_unique<Process>(service_args(::getpid()), tree.env(with_localappdata),
                                            output());
        // The descriptor is the only sign of readiness waited for; no request is sent, which keeps
        // the request log free of lines a test did not cause. A failed ASSERT leaves only this
        // function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        auto found = wait_for_json_file(descriptor_file(with_localappdata));
        ASSERT_TRUE(found) << "no descriptor; output:\n" << read_text(output());
        descriptor = *found;
        // A descriptor without a token gives an empty string here instead of an exception.
        token = descriptor.value("ipc_token", "");
    }

    fs::path output() const { return tree.root / "stand-in.out"; }
    fs::path descriptor_file(bool with_localappdata = true) const {
        return tree.runtime_dir(with_localappdata) / "runtime-v1.json";
    }
    fs::path log_file() const { return tree.runtime_dir() / "stand-in-requests.jsonl"; }

    // One record per line, in the order written. A line that is not JSON makes the parse throw,
    // which fails the test.
    std::vector<Json> log_lines() const {
        std::vector<Json> lines;
        std::istringstream text(read_text(log_file()));
        for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
        return lines;
    }

    // A connection whose request the control rule {"path": "/v1/hang", "hang": true} holds
    // open: its socket, or -1.
    int send_hanging_request() const {
        // Written to a plain socket because the call must return while the request is still
        // unanswered. The token is needed, since without it the answer is 401 before any rule
        // applies. The caller owns the socket and closes it.
        const std::string request =
            "GET /v1/hang HTTP/1.1\r\nHost: 127.0.0.1\r\nx-yuvo-desktop-ipc: " + token + "\r\n\r\n";
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(43137);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program. A partial send counts as a failure, as the service
        // would wait for the rest.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(request.size())) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Whether `count` such requests reached the service within five seconds.
    bool wait_for_hanging(size_t count) const {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            size_t n = 0;
            // The comparison adds 0 or 1. A held request can be counted because its log line is
            // written before it gets any answer.
            for (const auto& line : log_lines()) n += line["path"] == "/v1/hang";
            // More lines than asked for is a failure too, so a log left over from an earlier round
            // has to be removed first.
            if (n >= count) return n == count;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(Ms(20));
        }
    }

    Tree tree;
    // Declared after the tree, so it is destroyed first: the process is let go before the folder
    // it writes into.
    std::unique_ptr<Process> service;
    Json descriptor;
    std::string token;
};

TEST_F(StandIn, WritesAPrivateDescriptorOnceListeningAndChecksTheToken) {
    // Taken before the start, so that started_ms can be bounded from both sides.
    const uint64_t before = now_ms();
    ASSERT_NO_FATAL_FAILURE(start());

    // Read right after it appeared: the port must already answer.
    Reply ping = http("GET", "/v1/runtime/ping", token);
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.json(), (Json{{"schema", "yuvo.desktop.ipc.v2"},
                                 {"instance_id", descriptor["instance_id"]}}));

    // The descriptor holds the token, so the folders on the way to it and the file itself are open
    // to their owner only.
    for (const fs::path& dir :
         {tree.local / "YuvoAI", tree.local / "YuvoAI" / "Desktop", tree.runtime_dir()})
        EXPECT_EQ(mode_of(dir), 0700u) << dir;
    EXPECT_EQ(mode_of(descriptor_file()), 0600u);
    // No temporary file may be left beside the finished descriptor.
    for (const auto& entry : fs::directory_iterator(tree.runtime_dir()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);

    EXPECT_EQ(descriptor["schema"], "yuvo.desktop.runtime.v1");
    EXPECT_EQ(descriptor["origin"], "http://127.0.0.1:43137");
    EXPECT_GE(token.size(), 43u);
    // Letters, digits, hyphen and underscore only, so the token can stand in a header or a path
    // without escaping.
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-_"),
              std::string::npos);
    std::string id = descriptor["instance_id"];
    // The prefix has nine characters, so a longer id has something after it.
    EXPECT_TRUE(id.starts_with("desktopd-") && id.size() > 9) << id;
    EXPECT_EQ(descriptor["pid"], service->pid());
    EXPECT_GE(descriptor["started_ms"].get<uint64_t>(), before);
    EXPECT_LE(descriptor["started_ms"].get<uint64_t>(), now_ms());

    // Anything but the exact token is refused, whatever the path.
    const std::optional<std::string> wrong_tokens[] = {std::nullopt, "",
                                                       token.substr(0, token.size() - 1),
                                                       token + "x", std::string(token.size(), 'A')};
    for (const auto& wrong : wrong_tokens) {
        // With the right token /v1/nope would be a 404. Here it is a 401 like the others, so the
        // token is checked before the path is looked up.
        for (const char* path : {"/v1/runtime/ping", "/v1/auth", "/v1/nope"}) {
            Reply reply = http("GET", path, wrong);
            EXPECT_EQ(reply.status, 401) << path << " with " << wrong.value_or("(none)");
            EXPECT_EQ(reply.json(), (Json{{"detail", "desktop_ipc_token_invalid"}}));
        }
    }

    // Standard input was closed at start, as the client does; the service stays.
    EXPECT_EQ(http("GET", "/v1/runtime/ping", token).status, 200);
}

TEST_F(StandIn, AnswersTheStartUpListsAndUnknownPathsWithJson) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        const char* path;
        const char* key;
        Json::value_t type;
    };
    // Only the presence and the JSON type of each field are fixed here; the values may change
    // without breaking this test.
    const Case cases[] = {
        {"/v1/local-device", "workspaces", Json::value_t::array},
        {"/v1/local-device", "lifecycle_state", Json::value_t::string},
        {"/v1/local-device", "configuration_valid", Json::value_t::boolean},
        {"/v1/workspaces", "workspaces", Json::value_t::array},
        {"/v1/access", "mode", Json::value_t::string},
        {"/v1/access", "protected_paths", Json::value_t::array},
    };
    for (const auto& c : cases) {
        Reply reply = http("GET", c.path, token);
        EXPECT_EQ(reply.status, 200) << c.path;
        Json json = reply.json();
        // These two checks stop the test before the lookup below, which would throw on JSON that
        // is not an object.
        ASSERT_TRUE(json.is_object()) << c.path << ": " << reply.body;
        ASSERT_TRUE(json.contains(c.key)) << c.path << " lacks " << c.key;
        EXPECT_EQ(json[c.key].type(), c.type) << c.path << " " << c.key;
    }

    Reply missing = http("GET", "/v1/nope/deeper?x=1", token);
    EXPECT_EQ(missing.status, 404);
    // The detail names the path without its query.
    EXPECT_EQ(missing.json(), (Json{{"detail", "not_found: /v1/nope/deeper"}}));
    Reply wrong_method = http("POST", "/v1/runtime/ping", token, "{}");
    // Which error status a wrong method gets is left open, but its body must still be JSON with a
    // text detail.
    EXPECT_GE(wrong_method.status, 400);
    EXPECT_TRUE(wrong_method.json().value("detail", Json()).is_string()) << wrong_method.body;
}

TEST_F(StandIn, SignsInOnlyTheConfiguredAccountExactlyAsSent) {
    write_account();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(http("GET", "/v1/auth", token).json(), (Json{{"authenticated", false}}));

    struct Case {
        const char* what;
        std::string body;
        long status;
    };
    // Well-formed credentials that do not match give 401, and a body that does not hold two texts
    // gives 400. Nothing is trimmed or changed in case before the comparison, in the login or the
    // password.
    const Case refused[] = {
        {"wrong password", login_body(kLogin, "nope"), 401},
        {"password with a space", login_body(kLogin, std::string(kPassword) + " "), 401},
        {"login with spaces", login_body(std::string(" ") + kLogin + " ", kPassword), 401},
        {"login in capitals", login_body("TESTER@example.test", kPassword), 401},
        {"not JSON", "{\"login\":", 400},
        {"password not a text", Json{{"login", kLogin}, {"password", 5}}.dump(), 400},
        {"no password", Json{{"login", kLogin}}.dump(), 400},
        {"an array", "[]", 400},
    };
    for (const auto& c : refused) {
        Reply reply = http("POST", "/v1/auth/login", token, c.body);
        EXPECT_EQ(reply.status, c.status) << c.what;
        Json json = reply.json();
        ASSERT_TRUE(json.is_object() && json.contains("detail") && json["detail"].is_string())
            << c.what << ": " << reply.body;
        // The page shows its credentials text only for a detail like this one.
        if (c.status == 401) {
            EXPECT_EQ(json["detail"], "invalid password") << c.what;
        }
        // Asked again after every refusal, so an attempt that is answered with an error but signs
        // in all the same is caught.
        EXPECT_EQ(http("GET", "/v1/auth", token).json(), (Json{{"authenticated", false}}))
            << c.what;
    }

    // The whole object is compared, both in the login's answer and in the later read, so an extra
    // field such as the password would fail the test.
    const Json signed_in = {{"authenticated", true},
                            {"user", {{"name", "Test User"}, {"login", kLogin}}}};
    Reply login = http("POST", "/v1/auth/login", token, login_body(kLogin, kPassword));
    EXPECT_EQ(login.status, 200);
    EXPECT_EQ(login.json(), signed_in);
    EXPECT_EQ(http("GET", "/v1/auth", token).json(), signed_in);

    Reply logout = http("POST", "/v1/auth/logout", token, "{}");
    EXPECT_EQ(logout.status, 200);
    EXPECT_EQ(logout.json(), (Json{{"authenticated", false}}));
    EXPECT_EQ(http("GET", "/v1/auth", token).json(), (Json{{"authenticated", false}}));
}

TEST_F(StandIn, CreatesAPrivateDevelopmentAccountOnceAndPrintsHowToSignIn) {
    // Runs the program to its end and returns what it printed. The output file is removed each
    // time, so the second text cannot contain anything from the first run.
    auto print = [&] {
        Process printer({"--print-sign-in"}, tree.env(), output());
        EXPECT_EQ(printer.wait_exit(Ms(10000)), 0);
        std::string text = read_text(output());
        fs::remove(output());
        return text;
    };
    std::string first = print();
    ASSERT_TRUE(fs::exists(tree.account_file())) << first;
    EXPECT_EQ(mode_of(tree.account_file()), 0600u);
    EXPECT_EQ(mode_of(tree.account_file().parent_path()), 0700u);
    Json account = Json::parse(read_text(tree.account_file()));
    EXPECT_EQ(account["login"], "dev@yuvoai.local");
    EXPECT_EQ(account["name"], "Dev User");
    std::string password = account["password"];
    EXPECT_GE(password.size(), 16u);
    EXPECT_NE(first.find("dev@yuvoai.local"), std::string::npos) << first;
    // The password is generated, so the printed text has to contain it along with the login and
    // the file's path.
    EXPECT_NE(first.find(password), std::string::npos) << first;
    EXPECT_NE(first.find(tree.account_file().string()), std::string::npos) << first;

    // The second run keeps the file, and the service signs in with what was printed.
    std::string second = print();
    // An unchanged password shows that the second run read the file instead of making a new
    // account.
    EXPECT_EQ(Json::parse(read_text(tree.account_file()))["password"], password);
    EXPECT_NE(second.find(password), std::string::npos) << second;
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(http("POST", "/v1/auth/login", token, login_body("dev@yuvoai.local", password))
                  .json()
                  .value("authenticated", false),
              true);
}

TEST_F(StandIn, LogsEveryRequestWithoutTheTokenOrAnyPassword) {
    write_account();
    ASSERT_NO_FATAL_FAILURE(start());
    // Different from the real password, so the search below can tell whether a refused attempt
    // leaked into the log as well.
    const std::string wrong = "Wrong-password-of-the-log-test";
    http("GET", "/v1/chat/chats?limit=5&after=x", token);
    http("POST", "/v1/auth/login", token, login_body(kLogin, wrong));
    http("POST", "/v1/auth/login", token, login_body(kLogin, kPassword));
    // Not JSON, so it is logged as text; the password in it must still go, whatever the
    // key's case.
    http("POST", "/v1/auth/login", token,
         "{\"login\": \"" + std::string(kLogin) + "\", \"Old_PassWord\" : \"" + wrong + "\"");
    // Sent without a token: it is refused, but must still leave a line.
    http("POST", "/v1/auth/logout", std::nullopt, "{}");
    http("POST", "/v1/echo?t=" + token, token, Json{{"note", token}}.dump());

    const std::string bytes = read_text(log_file());
    // The raw bytes are searched, not chosen fields, so a secret in any part of any line is found.
    for (const std::string& secret : {token, std::string(kPassword), wrong})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << "log holds " << secret;

    // The service reads the control file's absence and the descriptor's token; its own
    // probes are not expected here, so the lines are exactly our requests.
    std::vector<Json> lines = log_lines();
    // Read straight after the last answer, so a request's line has to be in the file by the time
    // the client has its reply.
    ASSERT_EQ(lines.size(), 6u) << bytes;
    // The log names the token by the start of its SHA-256 hash, so lines can be matched to a token
    // without holding it.
    const std::string hash = sha256_prefix(token);

    EXPECT_EQ(lines[0]["method"], "GET");
    EXPECT_EQ(lines[0]["path"], "/v1/chat/chats?limit=5&after=x");
    EXPECT_EQ(lines[0]["has_body"], false);
    // A request without a body has no body key at all, not a null one.
    EXPECT_FALSE(lines[0].contains("body"));
    EXPECT_EQ(lines[0]["token_sha256"], hash);
    EXPECT_TRUE(lines[0]["time_ms"].is_number_unsigned());

    // The wrong and the right login look the same in the log: the login stays readable and the
    // password's value is replaced.
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(lines[i]["content_type"], "application/json");
        EXPECT_EQ(lines[i]["has_body"], true);
        EXPECT_EQ(lines[i]["body"], (Json{{"login", kLogin}, {"password", "[redacted]"}}));
    }
    ASSERT_TRUE(lines[3]["body"].is_string());
    EXPECT_NE(lines[3]["body"].get<std::string>().find("[redacted]"), std::string::npos);

    EXPECT_EQ(lines[4]["path"], "/v1/auth/logout");
    // With no token sent there is nothing to hash, so the key is left out.
    EXPECT_FALSE(lines[4].contains("token_sha256"));
    EXPECT_EQ(lines[4]["body"], Json::object());

    // A token that the client misplaced into a path or a body is not kept either.
    EXPECT_EQ(lines[5]["path"], "/v1/echo?t=[redacted]");
    EXPECT_EQ(lines[5]["body"], (Json{{"note", "[redacted]"}}));
}

TEST_F(StandIn, AnswersScriptedStatusesAndBodiesAsWritten) {
    ASSERT_NO_FATAL_FAILURE(start());
    // ping_instance_id changes one field of the real ping answer, while a rule with a status
    // replaces the whole answer of the requests it matches.
    write_control(
        {{"ping_instance_id", "desktopd-someone-else"},
         {"rules",
          {{{"path", "/v1/a"},
            {"status", 500},
            {"body", "not json"},
            {"content_type", "text/plain"}},
           {{"path", "/v1/b"}, {"status", 204}, {"body", ""}},
           {{"path", "/v1/c"},
            {"status", 302},
            {"body", "{\"detail\":\"moved\"}"},
            {"headers", {{"Location", "/v1/auth"}}}},
           {{"method", "POST"}, {"path_prefix", "/v1/chat/"}, {"status", 200}, {"body", "[1,2]"}},
           {{"path", "/v1/auth"}, {"status", 503}}}}});
    struct Case {
        const char* method;
        const char* path;
        long status;
        std::string body;
    };
    // An exact path does not cover longer ones, so /v1/auth/more is a real 404 while /v1/auth is
    // scripted. The prefix rule matches a longer path with a query. A rule with a status and no
    // body answers with an empty one.
    const Case cases[] = {
        {"GET", "/v1/a", 500, "not json"},
        {"GET", "/v1/b", 204, ""},
        {"GET", "/v1/c", 302, "{\"detail\":\"moved\"}"},  // not followed
        {"POST", "/v1/chat/chats/x/messages?limit=1", 200, "[1,2]"},
        // The rule names POST only; chats need a signed-in account.
        {"GET", "/v1/chat/chats", 401, "{\"detail\":\"not_authenticated\"}"},
        {"GET", "/v1/auth", 503, ""},
        {"GET", "/v1/auth/more", 404, "{\"detail\":\"not_found: /v1/auth/more\"}"},
        {"GET", "/v1/runtime/ping", 200,
         "{\"schema\":\"yuvo.desktop.ipc.v2\",\"instance_id\":\"desktopd-someone-else\"}"},
    };
    for (const auto& c : cases) {
        std::optional<std::string> body;
        // Only a POST carries a body here; the others are sent without one.
        if (std::string(c.method) == "POST") body = "{}";
        Reply reply = http(c.method, c.path, token, body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
    }
    EXPECT_EQ(http("GET", "/v1/c", token).headers["location"], "/v1/auth");

    // Scripted faults never replace the token check.
    EXPECT_EQ(http("GET", "/v1/a", std::nullopt).status, 401);

    // Read on every request: a broken file is reported, a removed one ends the faults.
    write_control({{"rules", {{{"path", "/v1/a"}, {"stauts", 500}}}}});
    Reply broken = http("GET", "/v1/runtime/ping", token);
    EXPECT_EQ(broken.status, 500);
    EXPECT_TRUE(broken.json()["detail"].get<std::string>().starts_with("stand_in_control_invalid"))
        << broken.body;
    fs::remove(tree.runtime_dir() / "stand-in-control.json");
    // The real instance id is back without a restart.
    EXPECT_EQ(http("GET", "/v1/runtime/ping", token).json()["instance_id"],
              descriptor["instance_id"]);
}

TEST_F(StandIn, DelaysHangsAndSlowBodiesKeepTheirTiming) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Three ways of being late: delay_ms holds back the whole answer, body_delay_ms sends the
    // headers at once and the body afterwards, and hang sends nothing at all.
    write_control({{"rules",
                    {{{"path", "/v1/delayed"}, {"delay_ms", 600}},
                     {{"path", "/v1/auth"}, {"body_delay_ms", 1500}},
                     {{"path", "/v1/hang"}, {"hang", true}}}}});

    Reply delayed = http("GET", "/v1/delayed", token);
    EXPECT_EQ(delayed.status, 404);  // the real answer, late
    // The lower bounds in this test sit 10 ms under the scripted time, to leave room for rounding
    // and for two processes measuring it.
    EXPECT_GE(delayed.headers_ms, 590);

    Reply slow = http("GET", "/v1/auth", token);
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.json(), (Json{{"authenticated", false}}));
    // Loose bounds: other tests load the machine while this one runs.
    EXPECT_LT(slow.headers_ms, 1000);
    // Headers before 1000 ms and the end after 1490 show that the wait lies between the headers
    // and the body.
    EXPECT_GE(slow.total_ms, 1490);

    // A client limit shorter than the body delay ends with headers but no whole body.
    Reply cut = http("GET", "/v1/auth", token, std::nullopt, Ms(1000));
    EXPECT_EQ(cut.status, 200);
    EXPECT_NE(cut.curl_code, 0);
    EXPECT_TRUE(cut.body.empty());

    Reply hung = http("GET", "/v1/hang", token, std::nullopt, Ms(700));
    // Status 0 means that no headers came before the client's own limit of 700 ms ran out.
    EXPECT_EQ(hung.status, 0);
    EXPECT_NE(hung.curl_code, 0);
    EXPECT_GE(hung.total_ms, 690);
}

TEST_F(StandIn, HangingRequestsNeitherStarveOthersNorOutliveTheirClients) {
    ASSERT_NO_FATAL_FAILURE(start());
    write_control({{"rules", {{{"path", "/v1/hang"}, {"hang", true}}}}});
    // Once a request is answered, every accept loop has started.
    ASSERT_EQ(http("GET", "/v1/runtime/ping", token).status, 200);
    // The baseline for the check at the end; taken any earlier, it could miss threads that were
    // still starting.
    const size_t idle_threads = thread_count(service->pid());

    std::vector<int> sockets;
    for (int i = 0; i < 80; ++i) {
        sockets.push_back(send_hanging_request());
        // Checked one by one, so a refused connection stops the test here and not as a wrong count
        // later.
        ASSERT_GE(sockets.back(), 0);
    }

    // All 80 reached the service and wait there...
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // The deadline above is set before this wait and used again below, so the same five seconds
    // also cover the pings and the ending of the threads.
    ASSERT_TRUE(wait_for_hanging(80));

    // ...while other requests are answered at once.
    for (int i = 0; i < 5; ++i) {
        // The limit of two seconds turns a starved ping into a failure instead of a test that
        // never ends.
        Reply ping = http("GET", "/v1/runtime/ping", token, std::nullopt, Ms(2000));
        EXPECT_EQ(ping.status, 200);
        EXPECT_LT(ping.total_ms, 500);
    }

    // The service keeps two served threads waiting for the next connection; the rest end.
    const size_t kept = idle_threads + 2 + 2;
    // The held requests get no answer, so the service has to notice by itself that their clients
    // have gone.
    for (int fd : sockets) ::close(fd);
    // Threads end some time after their sockets close, so the count is polled; the check after the
    // loop decides.
    while (thread_count(service->pid()) > kept && Clock::now() < deadline)
        std::this_thread::sleep_for(Ms(20));
    EXPECT_LE(thread_count(service->pid()), kept);
}

TEST_F(StandIn, EveryWayOfEndingRemovesTheDescriptor) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; they get the
        // fixture as their argument.
        void (*end)(StandIn&);
    };
    const Case cases[] = {
        {"shutdown request",
         [](StandIn& t) {
             Reply reply = http("POST", "/v1/runtime/shutdown", t.token, "{}");
             EXPECT_EQ(reply.status, 200);
             EXPECT_EQ(reply.json(), (Json{{"ok", true}}));
         }},
        {"SIGTERM", [](StandIn& t) { ::kill(t.service->pid(), SIGTERM); }},
    };
    for (const auto& c : cases) {
        // A request the service never answers must not keep it from ending either.
        for (bool held : {false, true}) {
            // Two ways of ending, each with and without a held request, make four services in turn
            // on the same port, so each must also have freed it.
            ASSERT_NO_FATAL_FAILURE(start());
            int hanging = -1;
            if (held) {
                // The rule has to be in place before the request is sent, or the request would be
                // answered at once.
                write_control({{"rules", {{{"path", "/v1/hang"}, {"hang", true}}}}});
                hanging = send_hanging_request();
                ASSERT_GE(hanging, 0);
                ASSERT_TRUE(wait_for_hanging(1));
            }
            c.end(*this);
            // Exit status 0 is expected for SIGTERM too, so the service has to handle the signal
            // and leave in the normal way.
            EXPECT_EQ(service->wait_exit(Ms(5000)), 0) << c.what << (held ? ", one held" : "");
            EXPECT_FALSE(fs::exists(descriptor_file())) << c.what;
            // Closed only after the service has ended, so the client's leaving cannot be what let
            // it end.
            if (hanging >= 0) ::close(hanging);
            service.reset();
            fs::remove(tree.runtime_dir() / "stand-in-control.json");
            // wait_for_hanging wants an exact count. With the first case's held request still in
            // the log, the second case would find two lines instead of one and fail.
            fs::remove(log_file());
        }
    }
}

TEST_F(StandIn, EndsOnItsOwnWhenTheParentIsGone) {
    // Makes a process id that belongs to no living process: the child exits at once and is reaped.
    // Without the waitpid it would stay a zombie, whose id still counts as existing.
    pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    // _exit skips the exit handlers and buffered output that the child shares with the test
    // program.
    if (parent == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);

    // Started directly, not through start(), which would fail if the service ended before its
    // descriptor was seen.
    service = std::make_unique<Process>(service_args(parent), tree.env(), output());
    EXPECT_EQ(service->wait_exit(Ms(6000)), 0) << read_text(output());
    EXPECT_FALSE(fs::exists(descriptor_file()));
}

TEST_F(StandIn, ASecondServiceOnTheTakenPortLeavesTheFirstOnesDescriptor) {
    ASSERT_NO_FATAL_FAILURE(start());
    // It gets an output file of its own, so the first service's output stays readable.
    Process second(service_args(::getpid()), tree.env(), tree.root / "second.out");
    auto status = second.wait_exit(Ms(5000));
    // The status is empty when the process did not end in time, so this has to hold before it is
    // read.
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    // The whole descriptor is compared, process id and instance id included, so the second service
    // neither rewrote it at its start nor removed it at its end.
    EXPECT_EQ(Json::parse(read_text(descriptor_file())), descriptor);
    EXPECT_EQ(http("GET", "/v1/runtime/ping", token).status, 200);
}

TEST_F(StandIn, ControlFileWrittenBeforeStartShapesTheDescriptor) {
    // Without LOCALAPPDATA the runtime folder lies under XDG_DATA_HOME, for the client too.
    write_control({{"descriptor_overrides", {{"origin", "http://127.0.0.1:43137/"}}}}, false);
    ASSERT_NO_FATAL_FAILURE(start(false));
    // The override changes only what the descriptor says; the service still answers on its usual
    // address.
    EXPECT_EQ(descriptor["origin"], "http://127.0.0.1:43137/");
    EXPECT_EQ(http("GET", "/v1/runtime/ping", token).status, 200);
    // Ends the first service to free the port. Its descriptor must be gone as well, or the last
    // check of this test would find the old file.
    service.reset();
    ASSERT_FALSE(fs::exists(descriptor_file(false)));

    write_control({{"no_descriptor", true}}, false);
    // start() cannot be used here, since it waits for the descriptor that this run must not write.
    service = std::make_unique<Process>(service_args(::getpid()), tree.env(false), output());
    // Once it answers, it would have written the descriptor already.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    Reply reply;
    // Without a descriptor the test has no token, so it asks without one. Status 0 means that
    // nothing answers yet, and the 401 expected below is proof enough that the service is up.
    while ((reply = http("GET", "/v1/runtime/ping", std::nullopt, std::nullopt, Ms(500))).status ==
               0 &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(Ms(20));
    EXPECT_EQ(reply.status, 401);
    EXPECT_FALSE(fs::exists(descriptor_file(false)));
}

}  // namespace
}  // namespace standin_test

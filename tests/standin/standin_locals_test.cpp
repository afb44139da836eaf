// The stand-in's side of this computer: the device's life cycle, projects and what they
// allow, the address rules for origins and MCP servers, access preferences, MCP connections
// with their tokens, and the seed that a new user of the run command meets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "standin_harness.h"

namespace standin_test {
namespace {

// Drives a freshly started daemon over HTTP and compares its statuses, refusal details and
// returned JSON with fixed expectations. Each test calls start with a seed name before its first
// request, because that launches the process and fills the token that later calls send. Steps
// inside a test build on one another: an id from one answer goes into the next target, and a
// refusal is often followed by the same request succeeding after one condition has changed.
// Successful changes go through post, which expects 200, and refusals through refused, whose pair
// is compared by the caller.
constexpr const char* kLogin = "locals@example.test";
constexpr const char* kPassword = "Pass-for-the-locals-test-81c4";

class Locals : public StandInTest {
  protected:
    Locals() : StandInTest(kLogin, kPassword) {}
    // Hides the base class's start and turns the seed name into the control JSON. The base writes
    // that file before launching the process, so the seed is in place from the first request.
    void start(const char* seed) { StandInTest::start(Json{{"seed", seed}}); }
    // The default body is an empty object, not an absent one. The status check is an EXPECT
    // because gtest's ASSERT macros need a function returning void; a failed call is reported and
    // its JSON still goes back to the caller.
    Json post(const std::string& target, const Json& body = Json::object()) {
        Reply r = call("POST", target, body);
        EXPECT_EQ(r.status, 200) << target << " " << r.body;
        return r.json();
    }
    // The refusal's status and detail.
    std::pair<long, std::string> refused(const std::string& method, const std::string& target,
                                         const Json& body) {
        Reply r = call(method, target, body);
        // A reply without a detail field yields an empty string, so a request that unexpectedly
        // succeeds still gives a pair the caller can compare and print.
        return {r.status, r.json().value("detail", "")};
    }
    fs::path folder(const std::string& name) {
        // Creates missing parents and accepts a folder that already exists. Everything sits below
        // tree.root, so it goes away with the tree.
        fs::create_directories(tree.root / "projects" / name);
        return tree.root / "projects" / name;
    }
};

TEST_F(Locals, TheDevicePairsStartsRestartsStopsAndUnpairs) {
    start("empty");
    EXPECT_EQ(get("/v1/local-device")["lifecycle_state"], "unconfigured");
    EXPECT_EQ(refused("POST", "/v1/local-device/pair", Json::object()).first, 401);
    // Nobody is signed in here either, yet start answers 409 where pair answered 401: the missing
    // pairing is what it reports.
    EXPECT_EQ(refused("POST", "/v1/local-device/start", Json::object()),
              std::make_pair(409L, std::string("local_device_not_paired")));
    sign_in();
    EXPECT_EQ(post("/v1/local-device/pair"),
              (Json{{"paired", true}, {"workspaces", Json::array()}}));
    // Pairing configures the device without starting it, hence offline with configured true and
    // running false.
    Json status = get("/v1/local-device");
    EXPECT_EQ(status["lifecycle_state"], "offline");
    EXPECT_EQ(status["configured"], true);
    EXPECT_EQ(status["running"], false);
    status = post("/v1/local-device/start");
    EXPECT_EQ(status["lifecycle_state"], "online");
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(post("/v1/local-device/restart")["lifecycle_state"], "online");
    EXPECT_EQ(post("/v1/local-device/stop")["lifecycle_state"], "offline");
    post("/v1/local-device/unpair");
    // Unpairing has to show in both views, the device's own state and the pairing record, and
    // brings the state back to the one before pairing.
    EXPECT_EQ(get("/v1/local-device")["lifecycle_state"], "unconfigured");
    EXPECT_EQ(get("/v1/local-device/pairing")["paired"], false);
    // Changes come with "{}", never an empty body.
    EXPECT_EQ(http("POST", "/v1/local-device/stop", token, std::string()).status, 400);
}

TEST_F(Locals, ProjectsAreExistingFoldersRegisteredOnceAndChangesNeedQualifying) {
    start("empty");
    sign_in();
    // The name holds Cyrillic letters and a space, so the path and display name must survive the
    // trip through JSON unchanged.
    const std::string path = folder("Проект 1").string();
    const Json add = {{"display_name", "Проект 1"}, {"path", path}};
    // Signing in is not enough to register a project. The same body is accepted further down, so
    // the pairing in between is what makes the difference.
    EXPECT_EQ(refused("POST", "/v1/workspaces", add).second, "local_device_not_paired");
    post("/v1/local-device/pair");
    EXPECT_EQ(refused("POST", "/v1/workspaces", {{"display_name", "x"}, {"path", path + "/no"}}),
              std::make_pair(400L, std::string("workspace_folder_not_found")));
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the request that names it. A regular file is refused just like a missing folder.
    std::ofstream(tree.root / "file.txt") << "x";
    EXPECT_EQ(refused("POST", "/v1/workspaces",
                      {{"display_name", "x"}, {"path", (tree.root / "file.txt").string()}})
                  .second,
              "workspace_folder_not_found");
    Json record = post("/v1/workspaces", add);
    const std::string id = record["workspace_id"];
    EXPECT_TRUE(id.starts_with("ws-"));
    EXPECT_EQ(record["display_name"], "Проект 1");
    // Ties the registration hash to the folder's path: its first 16 characters must equal the
    // prefix computed here from the same string.
    EXPECT_EQ(record["registration_sha256"].get<std::string>().substr(0, 16), sha256_prefix(path));
    EXPECT_EQ(record["capabilities"], Json::array({"local.read"}));
    EXPECT_EQ(refused("POST", "/v1/workspaces", add),
              std::make_pair(409L, std::string("workspace_already_registered")));

    // Fetches the pairing view again at each use. A stored copy would go on showing the
    // qualification from before the change under test.
    const auto remote = [&] { return get("/v1/local-device/pairing")["workspaces"][0]; };
    EXPECT_EQ(remote()["qualified"], false);
    post("/v1/workspaces/" + id + "/qualify");
    EXPECT_EQ(remote()["qualified"], true);
    EXPECT_EQ(remote()["release_admitted"], true);
    post("/v1/workspaces/" + id + "/execution", {{"enabled", true}});
    // Turning on execution changes what the project allows, so the earlier qualification no longer
    // holds.
    EXPECT_EQ(remote()["qualified"], false);
    post("/v1/workspaces/" + id + "/integrations", {{"browser", true}, {"mcp", false}});
    // The list keeps a fixed order and gains an entry per enabled switch: execution adds local.run
    // and browser adds local.browser, while mcp was sent as false and adds nothing.
    EXPECT_EQ(get("/v1/workspaces")["workspaces"][0]["capabilities"],
              Json::array({"local.read", "local.run", "local.browser"}));
    // Mode names are matched exactly: the capitalised one is refused, and the lower-case commit
    // after it is accepted.
    EXPECT_EQ(refused("POST", "/v1/workspaces/" + id + "/git", {{"mode", "Read"}}).first, 400);
    EXPECT_EQ(post("/v1/workspaces/" + id + "/git", {{"mode", "commit"}})["git_mode"], "commit");
    post("/v1/workspaces/" + id + "/remove");
    EXPECT_EQ(get("/v1/workspaces")["workspaces"], Json::array());
}

TEST_F(Locals, OriginsAndServerAddressesFollowTheLoopbackAndHttpsRules) {
    start("demo");
    const std::string I = "/v1/workspaces/ws-notes/integrations";
    struct Origin {
        const char* origin;
        bool loopback;
        const char* answer;  // the stored form, or the refusal
    };
    // The first row shows the normal form: the host in lower case, with the default port 443 and
    // the trailing slash dropped, while port 8443 stays. The same localhost origin appears with
    // both flag values, so the flag alone decides its outcome.
    const Origin origins[] = {
        {"https://Docs.Example.COM:443/", false, "https://docs.example.com"},
        {"https://a.example:8443", false, "https://a.example:8443"},
        {"http://localhost:5173", true, "http://localhost:5173"},
        {"http://127.0.0.1", true, "http://127.0.0.1"},
        {"http://localhost:5173", false, "browser_origin_loopback_denied"},
        {"http://example.com", false, "browser_origin_https_required"},
        {"https://192.168.1.4", false, "browser_origin_private_denied"},
        {"https://example.com/path", false, "browser_origin_invalid"},
        {"https://user@example.com", false, "browser_origin_invalid"},
        {" https://example.com", false, "browser_origin_invalid"},
        {"", false, "browser_origin_invalid"},
    };
    for (const auto& o : origins) {
        Reply r =
            call("POST", I + "/origin", Json{{"origin", o.origin}, {"allow_loopback", o.loopback}});
        // The status picks how the answer column is read: as the stored origin after a 200,
        // otherwise as the refusal detail.
        if (r.status == 200) {
            const Json list = r.json()["origins"];
            // A newly accepted origin is expected at the end of the list.
            EXPECT_EQ(list.back(), o.answer) << o.origin;
        } else {
            EXPECT_EQ(r.json()["detail"], o.answer) << o.origin;
        }
    }
    // Four rows above are accepted, so removing one leaves three. The removal names the stored
    // form, not the spelling first sent.
    EXPECT_EQ(
        post(I + "/origin/remove", {{"origin", "https://docs.example.com"}})["origins"].size(), 3u);
    EXPECT_EQ(refused("POST", I + "/origin/remove", {{"origin", "https://gone.example"}}).first,
              404);

    struct Server {
        const char* url;
        bool local;
        const char* refusal;  // empty: accepted
    };
    const Server servers[] = {
        {"https://mcp.example.com/x", false, ""},
        {"http://127.0.0.1:8931/mcp", true, ""},
        {"http://localhost:8931/mcp", false, "desktop_mcp_https_required"},
        {"https://localhost/mcp", false, "desktop_mcp_private_network_denied"},
        {"http://mcp.example.com/x", true, "desktop_mcp_https_required"},
        {"https://10.0.0.5/mcp", true, "desktop_mcp_private_network_denied"},
        {"https://mcp.example.com/x?key=1", false, "desktop_mcp_url_invalid"},
        {"https://u:p@mcp.example.com/x", false, "desktop_mcp_url_invalid"},
        {"ftp://mcp.example.com", false, "desktop_mcp_url_invalid"},
    };
    int n = 0;
    // Counting up gives the rows ids s1 to s9, so no row can fail as a duplicate of an earlier
    // one. An accepted row has no detail, which matches its empty refusal.
    for (const auto& s : servers) {
        const Json body = {
            {"server_id", "s" + std::to_string(++n)}, {"url", s.url}, {"allow_local", s.local}};
        Reply r = call("POST", I + "/mcp/http", body);
        EXPECT_EQ(r.json().value("detail", ""), s.refusal) << s.url;
    }
    // The address is acceptable, so the 409 can come only from the id s1, taken by the first row.
    EXPECT_EQ(refused("POST", I + "/mcp/http",
                      {{"server_id", "s1"}, {"url", "https://e.example/"}, {"allow_local", false}})
                  .first,
              409);
    EXPECT_EQ(post(I + "/mcp/s1/test"), (Json{{"server_id", "s1"}, {"tools", Json::array()}}));
    // The seeded server reports two tools, while one added by a request reports an empty list.
    EXPECT_EQ(post("/v1/workspaces/ws-demo/integrations/mcp/issues/test")["tools"].size(), 2u);
    post(I + "/mcp/s1/remove");
    EXPECT_EQ(refused("POST", I + "/mcp/s1/test", Json::object()).first, 404);
}

TEST_F(Locals, AStdioProgramIsCheckedAgainAndRecordedButNeverStarted) {
    start("demo");
    const fs::path tool = tree.root / "tool.sh";
    const fs::path ran = tree.root / "ran";
    // The script leaves a file behind when it runs, so the absence of that file at the end shows
    // that it was not started.
    std::ofstream(tool) << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
    fs::permissions(tool, fs::perms::owner_all);
    // The link's target is the very program accepted later, so the refusal is about the link
    // itself.
    fs::create_symlink(tool, tree.root / "link");
    std::ofstream(tree.root / "data.txt") << "x";
    // The pipe is given execute permission, which leaves its file type as the reason to refuse it.
    ASSERT_EQ(::mkfifo((tree.root / "fifo").c_str(), 0755), 0);
    const std::string I = "/v1/workspaces/ws-demo/integrations/mcp";
    for (const auto& [path, detail] : std::vector<std::pair<fs::path, std::string>>{
             {tree.root / "link", "mcp_program_invalid"},
             {tree.root / "data.txt", "mcp_program_invalid"},
             {tree.root / "fifo", "mcp_program_invalid"},
             {tree.root, "mcp_program_invalid"},
             {tree.root / "gone", "mcp_program_unavailable"},
             {"tool.sh", "mcp_program_invalid"}}) {
        auto r = refused("POST", I + "/stdio",
                         {{"args", Json::array()}, {"program", path.string()}, {"server_id", "t"}});
        EXPECT_EQ(r.first, 400) << path;
        // Compares the beginning of the detail, so text following the code does not matter.
        EXPECT_TRUE(r.second.starts_with(detail)) << path << " " << r.second;
    }
    // The empty second argument must come back as its own entry instead of being dropped.
    Json state =
        post(I + "/stdio",
             {{"args", {"--stdio", ""}}, {"program", tool.string()}, {"server_id", "local_tools"}});
    EXPECT_EQ(state["servers"].back()["program"], tool.string());
    EXPECT_EQ(state["servers"].back()["args"], Json::array({"--stdio", ""}));
    EXPECT_EQ(post(I + "/local_tools/test")["tools"], Json::array());
    // Checked last, after both registering the program and testing the connection, the two
    // requests that could have run it.
    EXPECT_FALSE(fs::exists(ran));
}

TEST_F(Locals, AccessChangesMergeKnownKeysOrChangeNothing) {
    start("demo");
    const Json before = get("/v1/access");
    EXPECT_EQ(before["workspace_id"], "ws-demo");
    // Covers bodies that are no object, a wrongly cased mode, an unknown project, a relative path
    // and an unknown key. The last two pair a valid mode with one bad part.
    for (const Json& body :
         {Json(42), Json::array(), Json{{"mode", "Full"}}, Json{{"workspace_id", "ws-gone"}},
          Json{{"protected_paths", {"relative"}}}, Json{{"mode", "full"}, {"colour", "red"}},
          Json{{"mode", "full"}, {"protected_paths", {"/ok", "no"}}}})
        EXPECT_EQ(call("PATCH", "/v1/access", body).status, 400) << body.dump();
    // Because some refused bodies carried a valid mode, an unchanged record shows that a change is
    // applied whole or not at all.
    EXPECT_EQ(get("/v1/access"), before);
    Reply r = call("PATCH", "/v1/access", Json{{"mode", "full"}});
    EXPECT_EQ(r.status, 200);
    // Built from the earlier record with one key replaced, so the comparison also proves that the
    // keys left out of the request kept their values.
    Json expected = before;
    expected["mode"] = "full";
    EXPECT_EQ(r.json(), expected);
    // A list that is sent replaces the stored one, and an empty project id is accepted. The mode
    // set by the previous request stays full.
    r = call("PATCH", "/v1/access", Json{{"workspace_id", ""}, {"protected_paths", Json::array()}});
    EXPECT_EQ(r.json(),
              (Json{{"mode", "full"}, {"workspace_id", ""}, {"protected_paths", Json::array()}}));
}

TEST_F(Locals, ConnectionTokensStayInsideAndTheLogRedactsThem) {
    start("demo");
    const std::string secret = "tok-3b9f-never-shown";
    // An empty server_id asks for a new connection; the answer carries the id that later saves use
    // to update it.
    Json save = {
        {"server_id", ""},     {"name", "Поиск"},      {"url", "https://mcp.example.org/s"},
        {"token", secret},     {"clear_token", false}, {"enabled", true},
        {"allow_local", false}};
    Json record = post("/v1/mcp/connections/save", save);
    EXPECT_EQ(record["has_token"], true);
    const std::string id = record["id"];
    // A new address drops the old token; clearing drops it too.
    save["server_id"] = id;
    // A null token means no change while the address stays the same, so the next save still
    // reports one.
    save["token"] = nullptr;
    EXPECT_EQ(post("/v1/mcp/connections/save", save)["has_token"], true);
    save["url"] = "https://mcp.example.org/other";
    EXPECT_EQ(post("/v1/mcp/connections/save", save)["has_token"], false);
    save["token"] = "bad token";
    EXPECT_EQ(refused("POST", "/v1/mcp/connections/save", save).second,
              "desktop_mcp_token_invalid");
    // Back to null, so that the next refusal is caused by the address and not by the malformed
    // token.
    save["token"] = nullptr;
    save["url"] = "http://mcp.example.org/";
    EXPECT_EQ(refused("POST", "/v1/mcp/connections/save", save).second,
              "desktop_mcp_https_required");

    const Json list = get("/v1/mcp/connections")["servers"];
    // Two connections come from the seed and one from this test.
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["has_token"], true);  // the seeded one
    EXPECT_EQ(refused("POST", "/v1/mcp/connections/test", {{"server_id", "mcp-docs"}}).second,
              "desktop_mcp_disabled");
    post("/v1/mcp/connections/enabled", {{"server_id", "mcp-docs"}, {"enabled", true}});
    EXPECT_EQ(post("/v1/mcp/connections/test", {{"server_id", "mcp-docs"}})["tools"],
              Json::array());
    post("/v1/mcp/connections/remove", {{"server_id", id}});
    // Removing this test's connection leaves the two seeded ones. Thirty more make 32, each
    // expected to succeed, and the next one is refused.
    for (int i = 0; i < 30; ++i) {
        save = {{"server_id", ""},
                {"name", "n"},
                {"url", "https://mcp.example.org/" + std::to_string(i)},
                {"token", nullptr},
                {"clear_token", false},
                {"enabled", true},
                {"allow_local", false}};
        post("/v1/mcp/connections/save", save);
    }
    // The body still holds the loop's last values with an empty server_id, so it asks for one more
    // connection rather than an update.
    EXPECT_EQ(refused("POST", "/v1/mcp/connections/save", save).second,
              "desktop_mcp_connection_limit");

    const std::string log = read_text(tree.runtime_dir() / "stand-in-requests.jsonl");
    EXPECT_FALSE(log.find(secret) != std::string::npos);
    // The log holds the body in two forms: as text inside a JSON string, where the quotes are
    // escaped, and as plain JSON. The redaction must show in both.
    EXPECT_TRUE(log.find(R"(\"token\":\"[redacted]\")") != std::string::npos)
        << "body_text keeps the key";
    EXPECT_TRUE(log.find(R"("token":"[redacted]")") != std::string::npos);
}

TEST_F(Locals, TheSeedCoversEveryTrustLabelWithExistingFolders) {
    start("demo");
    EXPECT_EQ(get("/v1/local-device")["lifecycle_state"], "online");
    const Json local = get("/v1/workspaces")["workspaces"];
    const Json remote = get("/v1/local-device/pairing")["workspaces"];
    ASSERT_EQ(local.size(), 4u);
    std::vector<std::string> labels;
    for (const auto& w : local) {
        EXPECT_TRUE(fs::is_directory(w["path"].get<std::string>())) << w["path"];
        // A project keeps this label when no remote record matches both its id and its
        // registration hash; a matching id alone is not enough. A match without qualification
        // gives confirm, a qualified one without release gives admission, and one with both gives
        // ready.
        std::string label = "waiting";
        for (const auto& r : remote)
            if (r["workspace_id"] == w["workspace_id"] &&
                r["registration_sha256"] == w["registration_sha256"])
                label = !r["qualified"]          ? "confirm"
                        : !r["release_admitted"] ? "admission"
                                                 : "ready";
        labels.push_back(label);
    }
    // The comparison includes order, so the seeded projects must be listed in this sequence, one
    // for each label.
    EXPECT_EQ(labels, (std::vector<std::string>{"ready", "admission", "confirm", "waiting"}));
    const fs::path demo = local[0]["path"].get<std::string>();
    EXPECT_TRUE(fs::exists(demo / "docs" / "Заметки.md"));
    const Json access = get("/v1/access");
    EXPECT_EQ(access["workspace_id"], "ws-demo");
    EXPECT_EQ(access["protected_paths"].size(), 1u);
    const Json integrations = get("/v1/workspaces/ws-demo/integrations");
    EXPECT_EQ(integrations["origins"].size(), 2u);
    EXPECT_EQ(integrations["servers"].size(), 2u);
    const Json connections = get("/v1/mcp/connections")["servers"];
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0]["has_token"], true);
    EXPECT_EQ(connections[1]["enabled"], false);
}

}  // namespace
}  // namespace standin_test

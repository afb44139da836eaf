/*
 * Checks how a request to the local service goes out and how its answer becomes a value or an
 * error code. SetUp starts a service and keeps its descriptor; a test then scripts answers through
 * the control file, sends requests and reads the request log. `daemon_request` takes the whole
 * route of path guard, probe, method check and sending, while `send_daemon_request` sends straight
 * to a known descriptor. Scripted rules must be in place before the request they are meant for.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "main/daemon/daemon_request.h"
#include "main/daemon/daemon_start.h"
#include "service/daemon_fixture.h"

namespace yuvo::service_test {
namespace {

using namespace std::chrono_literals;

// Folds both sides of a result into one string for the tables below. The "value " prefix keeps a
// JSON answer apart from an error text, even an empty one.
std::string outcome(const Result<Json>& r) {
    return r ? "value " + r->dump() : r.error();
}

class DaemonRequest : public DaemonFixture {
  protected:
    void SetUp() override {
        auto d = ensure_daemon(app_);
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // rely on a filled descriptor.
        ASSERT_TRUE(d) << d.error();
        descriptor_ = *d;
    }
    RuntimeDescriptor descriptor_;
};

// Arrays `levels` deep, or objects with the member "a" when `objects`.
std::string nested(int levels, bool objects = false) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += objects ? "{\"a\":" : "[";
        close += objects ? "}" : "]";
    }
    // Two levels give [[]] or {"a":{"a":1}}. An object member needs a value, hence the innermost
    // 1, which adds no level of its own.
    return open + (objects ? "1" : "") + close;
}

// The body has to parse before the status counts: a 500 with the text "oops" is an invalid
// response, not a failed request. With a parsed body, a status of 200 or 201 yields the value. The
// 302 and 4xx rows yield the string under "detail" as the error, even when it is empty, and the
// general failure code when there is no such string.
TEST_F(DaemonRequest, AnswersAreMappedByBodyFirstThenStatus) {
    struct Case {
        const char* path;
        Json rule;
        std::string expected;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        // Only white space may surround the value: a byte-order mark is not white space.
        {"/v1/t/bom", {{"status", 200}, {"body", bom + "{}"}}, "desktop_daemon_response_invalid"},
        {"/v1/t/bom-detail",
         {{"status", 409}, {"body", bom + R"({"detail":"busy"})"}},
         "desktop_daemon_response_invalid"},
        // Nesting is bounded at 512 levels, however it is built.
        {"/v1/t/deep-500", {{"status", 200}, {"body", nested(500)}}, "value " + nested(500)},
        {"/v1/t/deep-512",
         {{"status", 200}, {"body", nested(512, true)}},
         "value " + nested(512, true)},
        {"/v1/t/deep-513",
         {{"status", 200}, {"body", nested(513)}},
         "desktop_daemon_response_invalid"},
        {"/v1/t/deep-600",
         {{"status", 200}, {"body", nested(600)}},
         "desktop_daemon_response_invalid"},
        {"/v1/t/deep-objects",
         {{"status", 200}, {"body", nested(513, true)}},
         "desktop_daemon_response_invalid"},
        // Brackets inside strings, an escaped quote among them, are text, not nesting.
        {"/v1/t/brackets-in-text",
         {{"status", 200}, {"body", R"({"a":")" + std::string(600, '[') + R"(\"{"})"}},
         R"(value {"a":")" + std::string(600, '[') + R"(\"{"})"},
        {"/v1/t/deep-after-text",
         {{"status", 200}, {"body", R"(["\\",)" + nested(512) + "]"}},
         "desktop_daemon_response_invalid"},
        {"/v1/t/deep-failure",
         {{"status", 400}, {"body", R"({"detail":"x","more":)" + nested(50'000) + "}"}},
         "desktop_daemon_response_invalid"},
        {"/v1/t/no-content", {{"status", 204}}, "desktop_daemon_response_invalid"},
        {"/v1/t/oops",
         {{"status", 500}, {"body", "oops"}, {"content_type", "text/plain"}},
         "desktop_daemon_response_invalid"},
        {"/v1/t/ok-but-not-json",
         {{"status", 200}, {"body", "{"}},
         "desktop_daemon_response_invalid"},
        {"/v1/t/detail-list",
         {{"status", 400}, {"body", R"({"detail":["x"]})"}},
         "desktop_daemon_request_failed"},
        {"/v1/t/no-detail",
         {{"status", 400}, {"body", R"({"error":"x"})"}},
         "desktop_daemon_request_failed"},
        {"/v1/t/text-body",
         {{"status", 403}, {"body", R"("forbidden")"}},
         "desktop_daemon_request_failed"},
        {"/v1/t/detail", {{"status", 409}, {"body", R"({"detail":"Чат занят"})"}}, "Чат занят"},
        {"/v1/t/empty-detail", {{"status", 422}, {"body", R"({"detail":""})"}}, ""},
        {"/v1/t/array", {{"status", 200}, {"body", " [] \n"}}, "value []"},
        {"/v1/t/null", {{"status", 200}, {"body", "null"}}, "value null"},
        {"/v1/t/created", {{"status", 201}, {"body", R"({"id":"c1"})"}}, R"(value {"id":"c1"})"},
        {"/v1/t/redirect",
         {{"status", 302},
          {"headers", {{"Location", "/v1/auth"}}},
          {"body", R"({"detail":"moved"})"}},
         "moved"},
    };
    // One control file carries the rules of the whole table, told apart by path. None of them
    // names the probe's path, so the probe ahead of each request is answered as usual.
    Json rules = Json::array();
    for (const auto& c : cases) {
        Json rule = c.rule;
        rule["path"] = c.path;
        rules.push_back(rule);
    }
    control({{"rules", rules}});
    for (const auto& c : cases) {
        // Cuts the six characters of the common prefix: "/v1/t/bom" leaves "bom", from which
        // `service_path` builds the same path again.
        const std::string name = std::string(c.path).substr(std::string("/v1/t/").size());
        EXPECT_EQ(outcome(daemon_request(app_, "GET", service_path({"t", name}))), c.expected)
            << c.path;
    }

    // The redirect was not followed: nothing asked for its target.
    for (const auto& entry : request_log()) EXPECT_NE(entry["path"], "/v1/auth");
}

TEST_F(DaemonRequest, AProbeAnswerAfterAByteOrderMarkIsNoAnswer) {
    // The instance id must be that of the descriptor, or the probe would fail for that reason. The
    // two bodies then differ just in what surrounds them: white space in the first, a byte-order
    // mark in the second.
    const std::string body =
        R"({"schema":"yuvo.desktop.ipc.v2","instance_id":")" + descriptor_.instance_id + "\"}";
    control({{"rules", {{{"path", "/v1/runtime/ping"}, {"body", " " + body + "\n"}}}}});
    EXPECT_TRUE(ping_daemon(descriptor_));
    control({{"rules", {{{"path", "/v1/runtime/ping"}, {"body", "\xEF\xBB\xBF" + body}}}}});
    EXPECT_FALSE(ping_daemon(descriptor_));
}

TEST_F(DaemonRequest, TimeLimitsSeparateNoAnswerFromASlowBody) {
    // The delayed body is valid JSON and arrives after ten times the limit set below, so its error
    // can come from nothing but the delay.
    control({{"rules",
              {{{"path", "/v1/t/hang"}, {"hang", true}},
               {{"path", "/v1/t/slow-body"}, {"body_delay_ms", 3000}, {"body", "{}"}}}}});
    const SendOptions short_limit{300ms};
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(send_daemon_request(descriptor_, "GET", service_path({"t", "hang"}), {},
                                          short_limit)),
              "desktop_daemon_unavailable");
    // The bound lies well above the 300 ms limit to leave room for a busy machine, yet it still
    // shows that the hanging request was given up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(outcome(send_daemon_request(descriptor_, "GET", service_path({"t", "slow-body"}), {},
                                          short_limit)),
              "desktop_daemon_response_invalid");
}

TEST_F(DaemonRequest, TheLogShowsTokenBodiesAndContentTypesAsSent) {
    // The log holds a hash of the token instead of the token, so the expected side is hashed the
    // same way.
    const std::string token_hash = sha256_prefix(descriptor_.ipc_token);
    // Starting the service has already logged probes, so the entries of this test are counted from
    // here.
    const auto before = request_log().size();
    ASSERT_TRUE(daemon_request(app_, "POST", service_path({"auth", "logout"})));
    (void)daemon_request(app_, "POST", service_path({"t", "null-body"}), Json(nullptr));
    (void)daemon_request(app_, "GET", service_path({"auth"}), Json{{"ignored", true}});
    (void)daemon_request(app_, "PATCH", service_path({"access"}), Json{{"mode", "ask"}});

    auto log = request_log();
    // Four requests with a probe before each make eight entries. The probes lie at offsets 0, 2, 4
    // and 6, the requests at 1, 3, 5 and 7.
    ASSERT_EQ(log.size(), before + 8);  // each request after its probe
    for (std::size_t i = before; i < log.size(); ++i)
        EXPECT_EQ(log[i]["token_sha256"], token_hash) << log[i].dump();

    const Json& logout = log[before + 1];
    EXPECT_EQ(logout["method"], "POST");
    EXPECT_EQ(logout["content_type"], "application/json");
    // A POST without a body argument goes out with an empty object.
    EXPECT_EQ(logout["body"], Json::object());

    // An explicit null is a body of its own and is sent as null, unlike the missing body above.
    const Json& null_body = log[before + 3];
    EXPECT_EQ(null_body["has_body"], true);
    EXPECT_EQ(null_body["body"], Json(nullptr));

    const Json& get = log[before + 5];
    EXPECT_EQ(get["method"], "GET");
    // The body handed to the GET is dropped, and its content type with it.
    EXPECT_EQ(get["has_body"], false);
    EXPECT_FALSE(get.contains("content_type"));
    EXPECT_FALSE(get.contains("body"));

    const Json& patch = log[before + 7];
    EXPECT_EQ(patch["method"], "PATCH");
    EXPECT_EQ(patch["content_type"], "application/json");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(patch["body"], (Json{{"mode", "ask"}}));
}

TEST_F(DaemonRequest, GuardAndMethodStopRequestsAtTheirStep) {
    const auto before = request_log().size();
    // The builder takes any segment: these are what a segment that skipped the id rule makes.
    for (const ServicePath& path :
         {service_path({}), service_path({"", "auth"}), service_path({"auth"}, {{"q", "a//b"}}),
          service_path({"a\\b"}), service_path({"chat", "chats", "..", "delete"}),
          service_path({"chat", "chats", "%2E%2E", "delete"})}) {
        // The refused paths include a double slash inside a query value and dots in
        // percent-encoded form, so the guard is not limited to plain path segments.
        EXPECT_EQ(outcome(daemon_request(app_, "POST", path, Json::object())),
                  "desktop_daemon_path_denied")
            << path.text();
    }
    EXPECT_EQ(request_log().size(), before);  // not even a probe

    // The method is looked at only after the probe, and nothing else goes out.
    for (const char* method : {"PUT", "DELETE", "get"})
        EXPECT_EQ(outcome(daemon_request(app_, method, service_path({"auth"}))),
                  "desktop_method_denied");
    auto log = request_log();
    // One probe for each of the three methods. The lower-case "get" is among them because method
    // names are compared with their case.
    ASSERT_EQ(log.size(), before + 3);
    for (std::size_t i = before; i < log.size(); ++i) EXPECT_EQ(log[i]["path"], "/v1/runtime/ping");

    // "/v1/" itself passes the guard and is sent.
    EXPECT_EQ(outcome(daemon_request(app_, "GET", service_path({""}))), "not_found: /v1/");
}

TEST_F(DaemonRequest, ThePathGoesOutExactlyAsGiven) {
    // Without the guard (as the shutdown request is sent), nothing on the client side resolves
    // or re-encodes the path.
    for (const ServicePath& path : {service_path({"a", "..", "auth"}), service_path({".", "auth"}),
                                    service_path({"a", "%2e%2e", "auth"}, {{"x", "%2F"}})}) {
        (void)send_daemon_request(descriptor_, "GET", path, std::nullopt);
        // The comparison is with the text the path object holds, so resolving "..", or decoding
        // and re-encoding "%2e", would show up as a difference.
        EXPECT_EQ(request_log().back()["path"], path.text());
    }
}

TEST_F(DaemonRequest, ProxySettingsOfTheEnvironmentAreIgnored) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        env_.set(name, "http://127.0.0.1:1");
    // Cleared so that an exemption for the local host, inherited from the environment, cannot make
    // the test pass while the proxy settings are in fact being read.
    env_.set("no_proxy", "");
    auto auth = daemon_request(app_, "GET", service_path({"auth"}));
    EXPECT_EQ(outcome(auth), R"(value {"authenticated":false})");
}

TEST_F(DaemonRequest, ANewServiceIsFoundAfterTheOldOneEnded) {
    // A stopped service removes its descriptor: the next request starts a new one.
    ::kill(static_cast<pid_t>(descriptor_.pid), SIGTERM);
    // Without this wait the old service might still answer the next request, and no new one would
    // be started.
    ASSERT_TRUE(wait_gone(static_cast<pid_t>(descriptor_.pid)));
    auto auth = daemon_request(app_, "GET", service_path({"auth"}));
    ASSERT_TRUE(auth) << auth.error();
    // Read again from disk: `descriptor_` still describes the service that has just ended.
    auto now = read_runtime_descriptor();
    ASSERT_TRUE(now);
    EXPECT_NE(now->instance_id, descriptor_.instance_id);
}

}  // namespace
}  // namespace yuvo::service_test

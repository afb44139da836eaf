// Screen sharing and control against the real stand-in: which window may ask for what, the
// checks that send nothing, the bodies the service receives byte for byte, and the stop
// bar's life around starts, stops and state answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/json_writer.h"
#include "common/sorted_json.h"
#include "main/daemon/daemon_request.h"
#include "main/screen/stop_bar_follower.h"
#include "main/screen/stop_screen_control.h"
#include "main/screen/stop_window.h"
#include "main/state/screen_control.h"
#include "service/signed_in_fixture.h"

namespace yuvo::service_test {
namespace {

using namespace std::chrono_literals;

// Sends desktop_computer commands in the name of a window and checks the answer, the requests that
// reached the service and whether the stop bar, the window "screen-stop", is open. sent_lines
// notes the length of the request log, runs the command, leaves its answer in last_ and returns
// what was logged since. StopBarFollower puts a hand-driven clock in place of the follower's
// pause, so a test decides when its background look runs. Work on other threads needs the main
// loop, so a test that waits for it must drain the host meanwhile.
const std::string kHex = "0123456789abcdef0123456789ABCDEF";
// Differs from kHex in its letters, so two swapped ids show in a body. Each has 32 digits; joined
// they give the 64 that a request id needs.
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF";

// The fixture opens the page windows but not "screen-stop", so finding that window, or not finding
// it, shows what the commands did.
class ScreenControl : public SignedIn {
  protected:
    void SetUp() override {
        SignedIn::SetUp();
        // These two windows are part of the count of three in the test where both controls share
        // one bar.
        for (const char* label : {"main", "call"})
            ASSERT_TRUE(host_.create_window({.label = label, .url = "yuvoai://localhost/x.html"}));
        // Control starts succeed without a display to grab the stop shortcut on.
        control({{"screen_capture", "pattern"}});
    }

    Result<Json> computer(const std::string& window, Json args) {
        return command("desktop_computer", args, window);
    }
    // "METHOD path body" of every request but the probes, from `from` on.
    std::vector<std::string> lines(std::size_t from = 0) const {
        // The log only grows during a test, so its size before a step is the index of that step's
        // first request. A `from` at the end of the log gives an empty list.
        std::vector<std::string> out;
        auto log = command_requests();
        for (std::size_t i = from; i < log.size(); ++i) {
            std::string line =
                log[i]["method"].get<std::string>() + " " + log[i]["path"].get<std::string>();
            // A request logged without a body gives just "GET /path", with no space at the end,
            // and the expected strings are written that way.
            if (log[i].contains("body_text")) line += " " + log[i]["body_text"].get<std::string>();
            out.push_back(line);
        }
        return out;
    }
    // The command's requests, each checked against the request-time class of its path.
    std::vector<std::string> sent_lines(const std::string& window, const Json& args) {
        // The size has to be read before the command runs. Anything else that sends a request in
        // the meantime would land in the same list, and the next call overwrites last_.
        const auto before = command_requests().size();
        last_ = computer(window, args);
        return lines(before);
    }
    // `body` is JSON text and not a Json value, so a test can choose the exact answer, including
    // one whose "active" has the wrong type.
    Json rule(const std::string& method, const std::string& path, int status,
              const std::string& body) const {
        return {{"method", method}, {"path", path}, {"status", status}, {"body", body}};
    }
    // Sets the list as a whole: rules({}) takes the earlier rules away. The capture setting goes
    // along each time, so control starts do not depend on the one from SetUp being kept.
    void rules(std::vector<Json> list) const {
        control({{"screen_capture", "pattern"}, {"rules", list}});
    }
    // The bar must be open: at() throws if there is no such window.
    std::uint64_t bar_handle() const { return host_.windows.at("screen-stop").handle; }
    std::string control_window() const {
        // The keys are in alphabetical order because the result is pasted into bodies that are
        // compared byte for byte. The pid is the test's own, as the host runs in this process.
        return R"({"hwnd":)" + std::to_string(bar_handle()) + R"(,"kind":"indicator","pid":)" +
               std::to_string(::getpid()) + "}";
    }
    // The windows that heard `event`, in order.
    std::vector<std::string> screen_events(
        const std::string& event = "screen-control-stopped") const {
        std::vector<std::string> out;
        for (const auto& e : host_.events)
            if (e.event == event) out.push_back(e.label.value_or("*"));
        return out;
    }

    // Starts as a failure, so a check made before the first sent_lines does not pass by accident.
    Result<Json> last_ = fail("none");
};

TEST_F(ScreenControl, EachActionIsTakenOnlyFromItsWindows) {
    struct Case {
        std::string window, action, error;
    };
    // The window is judged before the action: "call_zoom" from "main" is a window error, while
    // from "call", which may send call actions, it is an unknown action. "Stop" shows that case
    // counts.
    const Case cases[] = {
        {"screen-stop", "stop", "screen_window_invalid"},
        {"call", "start", "screen_window_invalid"},
        {"call", "pending", "screen_window_invalid"},
        {"main", "call_start", "screen_window_invalid"},
        {"main", "call_zoom", "screen_window_invalid"},
        {"screen-stop", "call_stop", "screen_window_invalid"},
        {"other", "emergency_stop", "screen_window_invalid"},
        {"main", "zoom", "screen_action_invalid"},
        {"call", "call_zoom", "screen_action_invalid"},
        {"main", "Stop", "screen_action_invalid"},
    };
    for (const auto& c : cases) {
        // Uses the whole log, probes included, so nothing at all may have been sent.
        const auto before = request_log().size();
        auto answer = computer(c.window, {{"action", c.action}});
        ASSERT_FALSE(answer) << c.window << " " << c.action;
        EXPECT_EQ(answer.error(), c.error) << c.window << " " << c.action;
        EXPECT_EQ(request_log().size(), before);
    }
    EXPECT_FALSE(host_.has_window("screen-stop"));

    // The bar's own window may send this although no bar is open and nothing is being shared;
    // having nothing to stop still answers ok.
    auto emergency = computer("screen-stop", {{"action", "emergency_stop"}});
    ASSERT_TRUE(emergency) << emergency.error();
    EXPECT_EQ(*emergency, (Json{{"ok", true}}));
}

TEST_F(ScreenControl, AStartThatFailsItsChecksSendsNothingAndOpensNoBar) {
    struct Case {
        Json args;
        std::string error;
    };
    // Each case breaks one rule: a missing, empty or spaced chat id, a mode in the wrong case, an
    // unknown source type, then source ids of 31 and 33 digits. The last id has the right length,
    // so only its "g" can be the reason.
    const Case cases[] = {
        {{{"mode", "control"}}, "screen_request_invalid"},
        {{{"chatId", ""}}, "screen_request_invalid"},
        {{{"chatId", "chat 1"}}, "screen_request_invalid"},
        {{{"chatId", "chat-1"}, {"mode", "Control"}}, "screen_request_invalid"},
        {{{"chatId", "chat-1"}, {"sourceType", "screen"}}, "screen_request_invalid"},
        {{{"chatId", "chat-1"}, {"sourceId", kHex.substr(1)}}, "screen_source_invalid"},
        {{{"chatId", "chat-1"}, {"sourceId", kHex + "0"}}, "screen_source_invalid"},
        {{{"chatId", "chat-1"}, {"mode", "control"}, {"sourceId", kHex.substr(1) + "g"}},
         "screen_source_invalid"},
    };
    for (const auto& c : cases) {
        // Both starts must apply the same checks. Each is sent from the window it belongs to, or
        // the window check would answer first.
        for (const char* action : {"start", "call_start"}) {
            Json args = c.args;
            args["action"] = action;
            const std::string window = std::string(action) == "start" ? "main" : "call";
            const auto before = request_log().size();
            auto answer = computer(window, args);
            ASSERT_FALSE(answer) << args.dump();
            EXPECT_EQ(answer.error(), c.error) << args.dump();
            EXPECT_EQ(request_log().size(), before) << args.dump();
        }
    }
    EXPECT_FALSE(host_.has_window("screen-stop"));

    // No monitor to put the bar on, or no X11 handle to give the service: nothing goes out.
    host_.monitor = std::optional<host::Monitor>();
    EXPECT_EQ(refusal("desktop_computer",
                      {{"action", "start"}, {"chatId", "chat-1"}, {"mode", "control"}}),
              "screen_monitor_unavailable");
    EXPECT_FALSE(host_.has_window("screen-stop"));
    // The monitor is put back before the handles are switched off, so the second refusal can only
    // come from the missing handle.
    host_.monitor = std::optional<host::Monitor>(host::Monitor{0, 0, 1920, 1200, 1.0});
    host_.handles = false;
    EXPECT_EQ(refusal("desktop_computer",
                      {{"action", "start"}, {"chatId", "chat-1"}, {"mode", "control"}}),
              "screen-stop window has no X11 handle");
}

TEST_F(ScreenControl, StartBodiesCarryTheBarOnlyForControl) {
    auto control_start =
        sent_lines("main", {{"action", "start"}, {"chatId", "chat-1"}, {"mode", "control"}});
    ASSERT_TRUE(last_) << last_.error();
    ASSERT_TRUE(host_.has_window("screen-stop"));
    // A start that succeeds sends one request; the reads of what is still active follow only a
    // refused one.
    ASSERT_EQ(control_start.size(), 1u);
    // Shows what fields left out become: null for the request and source ids, and "window" for the
    // source type. The keys are in alphabetical order.
    EXPECT_EQ(control_start[0], R"(POST /v1/computer/start {"chat_id":"chat-1","control_window":)" +
                                    control_window() +
                                    R"(,"mode":"control","request_id":null,"source_id":null,)"
                                    R"("source_type":"window"})");
    // sorted_keys brings the answer into the alphabetical order in which the expected object is
    // written.
    EXPECT_EQ(
        sorted_keys(*last_),
        (Json{
            {"active", true}, {"chat_id", "chat-1"}, {"mode", "control"}, {"source_id", nullptr}}));
    // The stop closes the bar, so that the check after the view start below shows that a view
    // opens none.
    ASSERT_TRUE(computer("main", {{"action", "stop"}}));
    EXPECT_FALSE(host_.has_window("screen-stop"));

    // The picked source must be one the service offers; upper-case hex passes the check.
    auto view = sent_lines("call", {{"action", "call_start"},
                                    {"chatId", "chat-1"},
                                    {"requestId", "anything"},
                                    {"sourceType", "monitor"},
                                    {"sourceId", kUpper}});
    ASSERT_FALSE(view.empty());  // the refusal's idle check follows
    // The command named no mode, and the body says "view" with a null control_window. The request
    // id goes through as given, without the hex check that the source id gets.
    EXPECT_EQ(view[0], R"(POST /v1/computer/call/start {"chat_id":"chat-1","control_window":null,)"
                       R"("mode":"view","request_id":"anything","source_id":")" +
                           kUpper + R"(","source_type":"monitor"})");
    EXPECT_FALSE(host_.has_window("screen-stop"));
}

TEST_F(ScreenControl, ReadsAreGetsWhoseAnswersReachThePageUnchanged) {
    // The keys are out of order, and there is a null and a non-ASCII letter, so a lost or altered
    // value would show. "active" is true on purpose: false would set off the check for an idle
    // service and add requests to the single GET expected below.
    const std::string answer = R"({"z":1,"a":[2,{"y":"ю","b":null}],"active":true})";
    const char* paths[] = {"/v1/computer/sources",    "/v1/computer/frame",
                           "/v1/computer/state",      "/v1/computer/call/sources",
                           "/v1/computer/call/frame", "/v1/computer/call/state"};
    std::vector<Json> list;
    for (const char* path : paths) list.push_back(rule("GET", path, 200, answer));
    rules(list);
    struct Case {
        std::string window, action, path;
    };
    const Case cases[] = {
        {"main", "sources", paths[0]},    {"main", "frame", paths[1]},
        {"main", "state", paths[2]},      {"call", "call_sources", paths[3]},
        {"call", "call_frame", paths[4]}, {"call", "call_state", paths[5]},
    };
    for (const auto& c : cases) {
        auto sent = sent_lines(c.window, {{"action", c.action}});
        ASSERT_TRUE(last_) << c.action << ": " << last_.error();
        EXPECT_EQ(sent, std::vector<std::string>{"GET " + c.path}) << c.action;
        EXPECT_EQ(*last_, Json::parse(answer)) << c.action;
    }

    // This read is a POST with an empty object as its body, unlike the six above. No rule covers
    // it, so the service answers by itself.
    auto pending = sent_lines("main", {{"action", "pending"}});
    EXPECT_EQ(pending, std::vector<std::string>{"POST /v1/computer/requests/pending {}"});
}

TEST_F(ScreenControl, ADecisionNamesARequestOfSixtyFourHexDigits) {
    const std::string id = kHex + kUpper;
    const auto sent =
        sent_lines("main", {{"action", "decide"}, {"requestId", id}, {"allow", true}});
    // The id reaches the path as it was given, with its mixed case kept.
    EXPECT_EQ(sent, std::vector<std::string>{"POST /v1/computer/requests/" + id +
                                             R"(/decide {"allow":true})"});
    // The second id drops a digit and gains a "g", which keeps it at 64 characters, so the digit
    // check alone must refuse it. The third case leaves out "allow", which must not be read as
    // either answer.
    const Json refused[] = {
        {{"action", "decide"}, {"requestId", id.substr(1)}, {"allow", true}},
        {{"action", "decide"}, {"requestId", id.substr(1) + "g"}, {"allow", true}},
        {{"action", "decide"}, {"requestId", id}},
        {{"action", "decide"}, {"allow", false}},
    };
    for (const auto& args : refused)
        EXPECT_EQ(refusal("desktop_computer", args), "screen_request_invalid") << args.dump();
}

TEST_F(ScreenControl, CallActionsAndCancelsCarryTheirIdsAndGeneration) {
    // Compact text of {"k":"xxx…"} is 8 bytes plus the string.
    auto args_of = [](std::size_t bytes) { return Json{{"k", std::string(bytes - 8, 'x')}}; };
    // Checks the helper before the limit is tested with it: 8184 letters and the 8 bytes around
    // them make exactly 8192.
    ASSERT_EQ(write_json(args_of(8192)).size(), 8192u);
    auto at_limit = sent_lines("call", {{"action", "call_action"},
                                        {"sessionId", kHex},
                                        {"operationId", kUpper},
                                        {"generation", 7},
                                        {"args", args_of(8192)}});
    // One request went out, so arguments of exactly 8192 bytes pass the local check and the
    // failure below is the service's.
    ASSERT_EQ(at_limit.size(), 1u);
    EXPECT_EQ(at_limit[0],
              "POST /v1/computer/call/action " + write_json(Json{{"args", args_of(8192)},
                                                                 {"generation", 7},
                                                                 {"operation_id", kUpper},
                                                                 {"session_id", kHex}}));
    ASSERT_FALSE(last_);  // the stand-in has no such session
    EXPECT_EQ(last_.error(), "screen_session_closed");

    // The first case is one byte over the limit, at 8193. The others have an array as arguments,
    // no arguments, an operation id of 31 digits, and no session id.
    const Json refused[] = {
        {{"sessionId", kHex}, {"operationId", kHex}, {"args", args_of(8193)}},
        {{"sessionId", kHex}, {"operationId", kHex}, {"args", Json::array()}},
        {{"sessionId", kHex}, {"operationId", kHex}},
        {{"sessionId", kHex}, {"operationId", kHex.substr(1)}, {"args", Json::object()}},
        {{"operationId", kHex}, {"args", Json::object()}},
    };
    for (Json args : refused) {
        args["action"] = "call_action";
        const auto before = request_log().size();
        auto answer = computer("call", args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "screen_action_invalid");
        EXPECT_EQ(request_log().size(), before);
    }

    // A cancel needs neither id nor generation: it still goes out, with null and 0 in their
    // places.
    EXPECT_EQ(sent_lines("call", {{"action", "call_cancel"}}),
              std::vector<std::string>{
                  R"(POST /v1/computer/call/cancel {"generation":0,"session_id":null})"});
    EXPECT_EQ(
        sent_lines("call", {{"action", "call_cancel"}, {"sessionId", kHex}, {"generation", 3}}),
        std::vector<std::string>{R"(POST /v1/computer/call/cancel {"generation":3,"session_id":")" +
                                 kHex + "\"}"});
}

TEST_F(ScreenControl, TheCallsInputIsFencedByItsLastCancel) {
    auto started =
        computer("call", {{"action", "call_start"}, {"chatId", "chat-1"}, {"mode", "control"}});
    ASSERT_TRUE(started) << started.error();
    const std::string session = (*started)["session_id"];
    EXPECT_EQ((*started)["features"], (Json{"pointer", "click", "type"}));
    // Only the generation changes from call to call. The operation id stays the same, so a
    // differing answer cannot come from it.
    auto act = [&](int generation) {
        return computer("call", {{"action", "call_action"},
                                 {"sessionId", session},
                                 {"operationId", kHex},
                                 {"generation", generation},
                                 {"args", {{"type", "click"}, {"x", 10}, {"y", 20}}}});
    };
    EXPECT_EQ(*act(0), (Json{{"ok", true}, {"operation_id", kHex}}));
    ASSERT_TRUE(
        computer("call", {{"action", "call_cancel"}, {"sessionId", session}, {"generation", 2}}));
    // The cancel at 2 shuts out generation 1. The command itself succeeds and carries the refusal
    // as ok false, whereas a closed session further down is a failed command.
    EXPECT_EQ(*act(1), (Json{{"ok", false}, {"error", "screen_control_cancelled"}}));
    // The bound is inclusive: input with the cancel's own generation is taken.
    EXPECT_EQ((*act(2))["ok"], true);
    ASSERT_TRUE(computer("call", {{"action", "call_stop"}}));
    auto closed = act(2);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "screen_session_closed");
    EXPECT_FALSE(host_.has_window("screen-stop"));
}

TEST_F(ScreenControl, EmergencyStopEndsBothAndAnswersTheCallStopsFailure) {
    ASSERT_TRUE(computer("main", {{"action", "start"}, {"chatId", "chat-1"}, {"mode", "control"}}));
    ASSERT_TRUE(host_.has_window("screen-stop"));
    // Only the call's stop fails, so the test can see that the main stop is still sent after it
    // and takes effect.
    rules({rule("POST", "/v1/computer/call/stop", 500, R"({"detail":"a"})")});
    const auto before = command_requests().size();
    auto answer = computer("call", {{"action", "emergency_stop"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "a");
    // The failed stop is followed by a look at what is left: nothing, so the bar goes.
    EXPECT_EQ(lines(before), (std::vector<std::string>{
                                 "POST /v1/computer/call/stop {}", "POST /v1/computer/stop {}",
                                 "GET /v1/computer/call/state", "GET /v1/computer/state"}));
    EXPECT_FALSE(host_.has_window("screen-stop"));
    // Both windows are told although the command failed, because the states read afterwards show
    // no control in either.
    EXPECT_EQ(screen_events(), (std::vector<std::string>{"call", "main"}));
    auto state = computer("main", {{"action", "state"}});
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["active"], false);
}

TEST_F(ScreenControl, TheBarStaysWhileAnyControlIsLeft) {
    ASSERT_TRUE(
        computer("call", {{"action", "call_start"}, {"chatId", "chat-1"}, {"mode", "control"}}));
    ASSERT_TRUE(computer("main", {{"action", "start"}, {"chatId", "chat-1"}, {"mode", "control"}}));
    EXPECT_EQ(host_.window_labels().size(), 3u);  // one bar for both
    // This ends the main window's control only. The call still has its own, so the bar must
    // outlive this stop.
    ASSERT_TRUE(computer("main", {{"action", "stop"}}));
    EXPECT_TRUE(host_.has_window("screen-stop"));
    ASSERT_TRUE(computer("call", {{"action", "call_stop"}}));
    EXPECT_FALSE(host_.has_window("screen-stop"));

    // A state read that fails keeps the bar even with nothing active.
    auto again = computer("main", {{"action", "start"}, {"chatId", "chat-1"}, {"mode", "control"}});
    ASSERT_TRUE(again) << again.error();
    rules({rule("GET", "/v1/computer/call/state", 500, R"({"detail":"down"})")});
    // The stop itself succeeds, but the look that follows cannot read the call's state. An unknown
    // state counts as control that may be left, so the bar stays.
    ASSERT_TRUE(computer("main", {{"action", "stop"}}));
    EXPECT_TRUE(host_.has_window("screen-stop"));

    // Only the boolean false runs the check.
    rules({rule("GET", "/v1/computer/state", 200, R"({"active":"false"})")});
    EXPECT_EQ(sent_lines("main", {{"action", "state"}}),
              std::vector<std::string>{"GET /v1/computer/state"});
    EXPECT_TRUE(host_.has_window("screen-stop"));
    // Without the rules the service's true state shows again: the main control ended with the stop
    // above, so the same read now finds nothing active.
    rules({});
    auto idle = sent_lines("main", {{"action", "state"}});
    // The first request is the command's own read. The two after it are the check of both sessions
    // that has to come before the bar is closed.
    EXPECT_EQ(idle,
              (std::vector<std::string>{"GET /v1/computer/state", "GET /v1/computer/call/state",
                                        "GET /v1/computer/state"}));
    EXPECT_FALSE(host_.has_window("screen-stop"));
}

TEST_F(ScreenControl, ARefusedControlStartTakesItsBarAway) {
    rules({rule("POST", "/v1/computer/start", 403, R"({"detail":"screen_permission_required"})")});
    auto refused =
        computer("main", {{"action", "start"}, {"chatId", "chat-1"}, {"mode", "control"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "screen_permission_required");
    EXPECT_FALSE(host_.has_window("screen-stop"));
    // has_window alone would also be false if no bar had been opened. The list of destroyed
    // windows proves that it was opened before the request and then taken away.
    EXPECT_EQ(host_.destroyed, std::vector<std::string>{"screen-stop"});
}

TEST_F(ScreenControl, OverlappingControlStartsShareOneBar) {
    auto start_from = [this](std::string window, std::string action) {
        // The lambda copies both strings, since it runs on another thread after start_from has
        // returned.
        return std::async(std::launch::async, [this, window, action] {
            return computer(window,
                            {{"action", action}, {"chatId", "chat-1"}, {"mode", "control"}});
        });
    };
    auto from_main = start_from("main", "start");
    auto from_call = start_from("call", "call_start");
    // This thread turns the main loop while the two commands run. Calling get() at once would
    // block it and leave the window work they hand over undone.
    for (auto* done : {&from_main, &from_call})
        while (done->wait_for(1ms) != std::future_status::ready) host_.drain();
    auto a = from_main.get();
    auto b = from_call.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    ASSERT_TRUE(host_.has_window("screen-stop"));
    int bars = 0;
    // The comparison gives 0 or 1, so the sum is the number of windows with the bar's label.
    for (const auto& label : host_.window_labels()) bars += label == "screen-stop";
    EXPECT_EQ(bars, 1);
    int carried = 0;
    for (const auto& line : command_requests()) {
        const std::string path = line["path"];
        if (path != "/v1/computer/start" && path != "/v1/computer/call/start") continue;
        // Both requests must name the bar that is open at the end. Had one start replaced the
        // other's bar, the earlier request would carry the handle of a window that is gone.
        EXPECT_EQ(Json::parse(line["body_text"].get<std::string>())["control_window"]["hwnd"],
                  bar_handle());
        ++carried;
    }
    // Makes sure the loop above compared both starts and did not pass for want of matching
    // requests.
    EXPECT_EQ(carried, 2);
}

TEST_F(ScreenControl, AStartAnsweredAfterAStopEndsStopped) {
    // The service takes the call's control start at once but holds its answer back.
    control({{"screen_capture", "pattern"},
             {"rules", Json::array({{{"method", "POST"},
                                     {"path", "/v1/computer/call/start"},
                                     {"body_delay_ms", 1500}}})}});
    // Runs on its own thread, because its answer is held for 1500 ms and the stop has to go out
    // within that time.
    auto start = std::async(std::launch::async, [this] {
        return computer("call",
                        {{"action", "call_start"}, {"chatId", "chat-1"}, {"mode", "control"}});
    });
    auto started = [this] {
        for (const auto& line : command_requests())
            if (line["path"] == "/v1/computer/call/start") return true;
        return false;
    };
    // The stop may follow only once the start is in the service's log. Sent earlier, it could
    // arrive first and would then have nothing to stop.
    while (!started()) {
        host_.drain();
        std::this_thread::sleep_for(5ms);
    }
    // Meanwhile the stop goes out, and the service takes it.
    ASSERT_TRUE(computer("call", {{"action", "call_stop"}}));
    EXPECT_TRUE(host_.has_window("screen-stop"));  // the start still waits
    while (start.wait_for(1ms) != std::future_status::ready) host_.drain();
    auto answer = start.get();
    // The service accepted the start, yet the command must fail, or the call's page would show
    // control that the stop has already ended.
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), "screen_control_stopped");
    EXPECT_FALSE(host_.has_window("screen-stop"));
    EXPECT_EQ((*computer("call", {{"action", "call_state"}}))["active"], false);
}

TEST_F(ScreenControl, AFailedStopWithNoControlLeftStillTakesTheBar) {
    ASSERT_TRUE(computer("main", {{"action", "start"}, {"chatId", "chat-1"}, {"mode", "control"}}));
    ASSERT_TRUE(computer("main", {{"action", "stop"}}));
    // Opens the bar directly after an ordinary stop, which gives a bar with no control behind it.
    ASSERT_TRUE(open_screen_stop_window(app_));
    // Both stops answer 500, but the service reports nothing active: the bar goes.
    rules({rule("POST", "/v1/computer/call/stop", 500, R"({"detail":"down"})"),
           rule("POST", "/v1/computer/stop", 500, R"({"detail":"down"})")});
    auto answer = computer("screen-stop", {{"action", "emergency_stop"}});
    // The command still reports the stop's error. Whether the bar goes depends on the states read
    // afterwards, not on this answer.
    ASSERT_FALSE(answer);
    EXPECT_FALSE(host_.has_window("screen-stop"));
    // The events of the whole test are listed, so the ordinary stop above told no window, and both
    // entries come from the emergency stop.
    EXPECT_EQ(screen_events(), (std::vector<std::string>{"call", "main"}));
    EXPECT_EQ(screen_events("screen-stop-failed"), std::vector<std::string>{});
}

// The stop bar's follower on a clock of the test's: each pause lasts until the test lets one
// period pass, and the follower's look after it runs while the test turns the main loop.
class StopBarFollower : public ScreenControl {
  protected:
    void SetUp() override {
        ScreenControl::SetUp();
        // Installed before a test can start control, so the follower's first pause already uses
        // this clock. The lambda holds its own shared pointer to the clock. True means that a
        // period has passed, false tells the follower to end.
        screen_control_state().pause = [clock = clock_](std::chrono::milliseconds period) {
            std::unique_lock lock(clock->mutex);
            clock->periods.push_back(period);
            ++clock->paused;
            clock->changed.notify_all();
            // The condition covers a tick that was given before the follower began to wait, as
            // well as wakeups without a cause.
            clock->changed.wait(lock, [&] { return clock->ticks > 0 || clock->ending; });
            --clock->paused;
            // Ending is looked at before a tick is used up, so a leftover tick cannot send the
            // follower into another look during teardown.
            if (clock->ending) return false;
            --clock->ticks;
            return true;
        };
    }
    void TearDown() override {
        {
            std::lock_guard lock(clock_->mutex);
            // Set under the lock, so a follower that has just tested the condition and is about to
            // sleep cannot miss it.
            clock_->ending = true;
        }
        clock_->changed.notify_all();
        // Work the follower still hands to the main loop is dropped, so it ends; it must have
        // ended before the state it reads goes.
        host_.shut_down();
        while (screen_control_state().following) std::this_thread::sleep_for(1ms);
        // Cleared only after the follower has ended, since this is the function it calls between
        // looks.
        screen_control_state().pause = nullptr;
        ScreenControl::TearDown();
    }

    // One period passes; answers once the follower's look is over (it pauses again or ended).
    void tick() {
        {
            std::lock_guard lock(clock_->mutex);
            ++clock_->ticks;
        }
        clock_->changed.notify_all();
        for (;;) {
            // The follower's look runs on the main loop, so without this drain it would not finish
            // and the loop here would not end.
            host_.drain();
            {
                std::lock_guard lock(clock_->mutex);
                // No ticks left means the pause took this one; a paused follower then means the
                // look after it is done. The pause lowers both counts under one lock, so they are
                // not seen half changed.
                if (clock_->ticks == 0 && clock_->paused > 0) return;
            }
            // The other way out: the look closed the bar and the follower ended, so it will not
            // pause again.
            if (clock_->ticks == 0 && !screen_control_state().following) break;
            std::this_thread::sleep_for(1ms);
        }
        // Its last look for a bar goes through the main loop too.
        for (int i = 0; i < 20; ++i) {
            host_.drain();
            std::this_thread::sleep_for(1ms);
        }
    }
    // Returns a copy made under the lock, because the follower's thread may add to the list.
    std::vector<std::chrono::milliseconds> periods() const {
        std::lock_guard lock(clock_->mutex);
        return clock_->periods;
    }
    // The service ends a session by itself, as its stop shortcut does: not through a command.
    void service_stops(const ServicePath& path) {
        // Goes straight to the service, so none of a stop command's own handling of the bar runs
        // and only the follower can notice the end.
        ASSERT_TRUE(daemon_request(app_, "POST", path, Json::object()));
    }

    // Shared by the test and the follower's thread. `ticks` counts periods granted and not yet
    // used, `paused` is above zero while the follower waits, and `periods` records each length it
    // asked for.
    struct Clock {
        std::mutex mutex;
        std::condition_variable changed;
        int ticks = 0;
        int paused = 0;
        bool ending = false;
        std::vector<std::chrono::milliseconds> periods;
    };
    std::shared_ptr<Clock> clock_ = std::make_shared<Clock>();
};

TEST_F(StopBarFollower, TheBarGoesWithinAPeriodOfTheServiceEndingControl) {
    // Control started by the command alone: no page follows the state.
    ASSERT_TRUE(computer("main", {{"action", "start"}, {"chatId", "chat-1"}, {"mode", "control"}}));
    ASSERT_TRUE(host_.has_window("screen-stop"));
    // The start command itself sets the follower going, before any tick.
    ASSERT_TRUE(screen_control_state().following);

    // While the service reports control, each period reads both states and keeps the bar.
    for (int i = 0; i < 2; ++i) {
        const auto before = command_requests().size();
        tick();
        EXPECT_EQ(lines(before), (std::vector<std::string>{"GET /v1/computer/call/state",
                                                           "GET /v1/computer/state"}));
        EXPECT_TRUE(host_.has_window("screen-stop"));
    }
    // A state that cannot be read keeps it too.
    rules({rule("GET", "/v1/computer/state", 500, R"({"detail":"down"})")});
    // The main control has now really ended, but its state answers 500, so the follower must not
    // take the failure for an end. No window is told either.
    service_stops(service_path({"computer", "stop"}));
    tick();
    EXPECT_TRUE(host_.has_window("screen-stop"));
    EXPECT_EQ(screen_events(), std::vector<std::string>{});

    rules({});
    // The first look that can read both states closes the bar and tells both windows; the call is
    // told too, as it has no session.
    tick();
    EXPECT_FALSE(host_.has_window("screen-stop"));
    EXPECT_EQ(screen_events(), (std::vector<std::string>{"call", "main"}));
    EXPECT_FALSE(screen_control_state().following);
    for (auto period : periods()) EXPECT_EQ(period, kStopBarFollowEvery);

    // Without a bar nothing is read.
    const auto after = command_requests().size();
    // Turns the loop for about 20 ms, so that a follower still at work would have the chance to
    // send a request.
    for (int i = 0; i < 20; ++i) {
        host_.drain();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(command_requests().size(), after);
}

TEST_F(StopBarFollower, OnlyTheWindowWhoseSessionEndedIsTold) {
    ASSERT_TRUE(
        computer("call", {{"action", "call_start"}, {"chatId", "chat-1"}, {"mode", "control"}}));
    // A view share needs no bar. The bar open here belongs to the call's control alone and must go
    // with it.
    ASSERT_TRUE(computer("main", {{"action", "start"}, {"chatId", "chat-1"}, {"mode", "view"}}));
    service_stops(service_path({"computer", "call", "stop"}));
    tick();
    EXPECT_FALSE(host_.has_window("screen-stop"));
    // The main window's view share goes on.
    EXPECT_EQ(screen_events(), std::vector<std::string>{"call"});
}

TEST_F(StopBarFollower, APointerItsOwnReadTookReachesTheMainWindowsNextRead) {
    // No read of the main window's is recent: the follower asks the state itself, and the
    // service hands the pointer out to that read.
    screen_control_state().chat_read_ms = 0;
    ASSERT_TRUE(computer("main", {{"action", "start"}, {"chatId", "chat-1"}, {"mode", "control"}}));
    control({{"screen_capture", "pattern"},
             {"screen_annotations",
              Json::array({{{"id", "point-1"}, {"pointer", {{"x", 0.5}, {"y", 0.25}}}}})}});
    // The follower's read takes the pointer before the main window asks. Were it not kept for that
    // window, the page would not get it.
    tick();
    auto state = computer("main", {{"action", "state"}});
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->contains("annotation")) << state->dump();
    EXPECT_EQ((*state)["annotation"]["operation_id"], "point-1");
    // Handed on once.
    auto again = computer("main", {{"action", "state"}});
    ASSERT_TRUE(again);
    // Either form of nothing is accepted: no "annotation" key, or one that is null.
    EXPECT_FALSE(again->contains("annotation") && !(*again)["annotation"].is_null())
        << again->dump();
}

TEST_F(StopBarFollower, AFailedStopKeepsTheBarAndSaysSo) {
    ASSERT_TRUE(computer("main", {{"action", "start"}, {"chatId", "chat-1"}, {"mode", "control"}}));
    rules({rule("POST", "/v1/computer/call/stop", 500, R"({"detail":"down"})"),
           rule("POST", "/v1/computer/stop", 500, R"({"detail":"down"})")});
    // The user closes the bar: the window's close runs the stop routine.
    auto failed = stop_screen_control(app_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "down");
    EXPECT_TRUE(host_.has_window("screen-stop"));
    // The failure is told to the bar's own window, which is still open because the main control
    // goes on.
    EXPECT_EQ(screen_events("screen-stop-failed"), std::vector<std::string>{"screen-stop"});
    // The call had no session: only it may show control off.
    EXPECT_EQ(screen_events(), std::vector<std::string>{"call"});
    // A later look finds the main control still active, so the bar also outlasts the follower's
    // own check.
    tick();
    EXPECT_TRUE(host_.has_window("screen-stop"));

    // The next close is taken.
    rules({});
    ASSERT_TRUE(stop_screen_control(app_));
    EXPECT_FALSE(host_.has_window("screen-stop"));
    // The list runs on from the failed stop: its "call" comes first, then the two from the stop
    // that succeeded.
    EXPECT_EQ(screen_events(), (std::vector<std::string>{"call", "call", "main"}));
}

}  // namespace
}  // namespace yuvo::service_test

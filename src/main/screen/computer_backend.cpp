/*
 * Checks a page's action against the window it came from, looks it up in a table and runs the row
 * found there. The main window's rows and a call's rows share start, state and stop, told apart by
 * a flag or a path. A start may wait long while a stop runs on another worker, so the two meet in
 * the counters of screen_control_state(): a stop raises `stops` before its request goes out, and a
 * start compares that number before and after its wait. A control start also holds `starting`
 * while it is undecided. After a failed start, a stop or an inactive state,
 * close_stop_window_if_idle decides whether the bar goes.
 */
#include "main/screen/computer_backend.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ids.h"
#include "common/json_writer.h"
#include "main/daemon/runtime_descriptor.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/run_on_main.h"
#include "main/screen/stop_screen_control.h"
#include "main/screen/stop_window.h"
#include "main/screen/stop_window_idle.h"
#include "main/state/screen_control.h"

namespace yuvo {

namespace {

// Inclusive: an `args` text of 8192 bytes passes, one of 8193 is refused.
constexpr std::size_t kMaxActionBytes = 8192;

ServicePath call_state_path() {
    return service_path({"computer", "call", "state"});
}

ServicePath chat_state_path() {
    return service_path({"computer", "state"});
}

// Keeps the key in the request body when the page left it out, with an explicit null as its value.
Json or_null(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Checked as two halves of 32. The length test must come first: substr(32) throws on a text
// shorter than that.
bool is_hex64(std::string_view text) {
    return text.size() == 64 && is_hex32(text.substr(0, 32)) && is_hex32(text.substr(32));
}

// A control start's hold on the bar, from before the bar opens until its answer is known:
// meanwhile no idle check or follower takes the bar away.
class StartingHold {
  public:
    // A null `count` makes the hold do nothing, which is how a view start passes through the same
    // code.
    explicit StartingHold(std::atomic<int>* count) : count_(count) {
        if (count_) ++*count_;
    }
    // Covers the early returns of a start, so a failure to open the bar cannot leave the count
    // raised.
    ~StartingHold() { release(); }
    // A copy would count down a second time for a single count up.
    StartingHold(const StartingHold&) = delete;
    StartingHold& operator=(const StartingHold&) = delete;
    // Clearing the pointer makes a second call harmless: an explicit release followed by the
    // destructor lowers the count once.
    void release() {
        if (count_) --*count_;
        count_ = nullptr;
    }

  private:
    std::atomic<int>* count_;
};

// Blocks until the service has answered the start. Arguments are checked before anything is
// counted, opened or sent, so a malformed request leaves no trace.
Result<Json> start(App& app, const Call& call, bool in_call) {
    const std::string chat = call.args.opt_str("chatId").value_or("");
    if (!is_valid_id(chat)) return fail("screen_request_invalid");
    const std::string mode = call.args.opt_str("mode").value_or("view");
    if (mode != "control" && mode != "view") return fail("screen_request_invalid");
    const std::string source_type = call.args.opt_str("sourceType").value_or("window");
    if (source_type != "monitor" && source_type != "window" && source_type != "auto")
        return fail("screen_request_invalid");
    const auto source_id = call.args.opt_str("sourceId");
    // An absent source is allowed and goes out as null; only one that is given must have the right
    // form.
    if (source_id && !is_hex32(*source_id)) return fail("screen_source_invalid");

    allow_daemon_foreground();
    const ServicePath path =
        in_call ? service_path({"computer", "call", "start"}) : service_path({"computer", "start"});
    // Read before the bar opens and the request leaves, so that a stop at any later moment shows
    // as a difference. With 3 here and one stop during the wait, the comparison below sees 4 and
    // asks the service again.
    const std::uint64_t stops_before = screen_control_state().stops.load();
    StartingHold hold(mode == "control" ? &screen_control_state().starting : nullptr);
    Json control_window(nullptr);
    if (mode == "control") {
        // The bar is up before the service is asked for control, so the user has it from the first
        // moment. Without it the start fails and no request is sent.
        if (auto opened = open_screen_stop_window(app); !opened) return fail(opened.error());
        auto record = screen_stop_control_window(app);
        if (!record) return fail(record.error());
        control_window = std::move(*record);
    }
    Json body{{"chat_id", chat},
              {"control_window", std::move(control_window)},
              {"mode", mode},
              {"request_id", or_null(call.args.opt_str("requestId"))},
              {"source_id", or_null(source_id)},
              {"source_type", source_type}};
    // As long as the service holds the start open (it may ask the user first): the action's
    // class.
    auto answer = forward_post(app, call, path, body);
    if (!answer) {
        // A refused control start leaves no bar behind unless other control keeps it.
        hold.release();
        // The hold is gone by now, so this failed start no longer counts as pending. The check
        // reports nothing, and the caller gets the start's own error.
        close_stop_window_if_idle(app);
        return fail(answer.error());
    }
    if (screen_control_state().stops.load() != stops_before) {
        // A stop went out while the service held this start: the answer may report a session
        // that the stop has ended since. Only what the service reports now is taken.
        const auto now = read_get(app, Call{}, in_call ? call_state_path() : chat_state_path());
        // The fresh state only decides whether the start stands; what the page receives is still
        // the answer to the start itself.
        if (!reports_active(now)) {
            hold.release();
            close_stop_window_if_idle(app);
            return fail("screen_control_stopped");
        }
    }
    hold.release();
    if (mode == "control") {
        // Control goes on: a stop of the other kind may have taken its bar meanwhile.
        auto up = run_on_main(app, [&app] { return app.host.has_window("screen-stop"); });
        // Opened again only when the lookup ran and found no window; a lookup dropped at shutdown
        // opens nothing. A failure here does not turn the successful start into an error.
        if (up && !*up) (void)open_screen_stop_window(app);
    }
    return Json(std::move(*answer));
}

// A missing `allow` is refused rather than read as a denial. The id becomes part of the request
// path, so its form is checked first.
Result<Json> decide(App& app, const Call& call) {
    const auto request = call.args.opt_str("requestId");
    const auto allow = call.args.opt_bool("allow");
    if (!request || !is_hex64(*request) || !allow) return fail("screen_request_invalid");
    return forward_post(app, call, service_path({"computer", "requests", *request, "decide"}),
                        Json{{"allow", *allow}});
}

// Only an explicit `active: false` starts the idle check; a failed request or an answer without
// that key leaves the bar alone. The check asks for both states itself, so an inactive main window
// does not take the bar from a controlling call.
Result<Json> state(App& app, const Call& call, bool in_call) {
    auto answer = read_get(app, call, in_call ? call_state_path() : chat_state_path());
    if (!in_call) note_chat_state(answer);
    if (answer && answer->is_object()) {
        auto active = answer->find("active");
        if (active != answer->end() && active->is_boolean() && !active->get<bool>())
            close_stop_window_if_idle(app);
    }
    return answer;
}

Result<Json> stop(App& app, const Call& call, const ServicePath& path) {
    // Raised before the request is sent: a start whose answer arrives while this stop is still
    // under way must already see the change.
    ++screen_control_state().stops;
    Result<Json> answer = forward_post(app, call, path, Json::object());
    // Runs whether or not the stop succeeded, since the check reads the service's state afresh.
    close_stop_window_if_idle(app);
    return answer;
}

// `args` must be present and an object, while a missing `generation` is sent as 0.
Result<Json> action(App& app, const Call& call) {
    const std::string session = call.args.opt_str("sessionId").value_or("");
    const std::string operation = call.args.opt_str("operationId").value_or("");
    if (!all_hex32({session, operation})) return fail("screen_action_invalid");
    const auto args = call.args.opt_json("args");
    if (!args || !args->is_object()) return fail("screen_action_invalid");
    // Measured on the compact text; key order does not change its length.
    if (write_json(*args).size() > kMaxActionBytes) return fail("screen_action_invalid");
    allow_daemon_foreground();
    return forward_post(app, call, service_path({"computer", "call", "action"}),
                        Json{{"args", *args},
                             {"generation", call.args.opt_u64("generation").value_or(0)},
                             {"operation_id", operation},
                             {"session_id", session}});
}

// A cancel may name no session: the id then goes out as null, and a missing generation as 0.
Result<Json> cancel(App& app, const Call& call) {
    return forward_post(app, call, service_path({"computer", "call", "cancel"}),
                        Json{{"generation", call.args.opt_u64("generation").value_or(0)},
                             {"session_id", or_null(call.args.opt_str("sessionId"))}});
}

}  // namespace

bool computer_window_allows(std::string_view window, std::string_view action) {
    // Tested first, because the last rule would otherwise limit this name to "main".
    if (action == "emergency_stop")
        return window == "call" || window == "main" || window == "screen-stop";
    // Returns for the whole prefix, so "main" cannot reach a call's actions. Names that no row has
    // are not sorted out here but by the lookup that follows.
    if (action.starts_with("call_")) return window == "call";
    return window == "main";
}

// The window is judged before the name is looked up, which decides the error: an unknown "foo"
// from "call" gives screen_window_invalid, from "main" screen_action_invalid.
Result<Json> computer_backend(App& app, const Call& call) {
    const std::string& name = call.args.str("action");
    if (!computer_window_allows(call.window, name)) return fail("screen_window_invalid");
    const ActionSpec* found = find_action(computer_actions(), name);
    if (!found) return fail("screen_action_invalid");
    return run_action(app, call, *found);
}

// The table is static, so the returned span and the row pointers found in it stay valid for the
// life of the process. A row's name also settles which window may use it: a new one beginning
// "call_" is open to "call" alone. Both starts are Limit::Long because the service may hold them
// open.
std::span<const ActionSpec> computer_actions() {
    // What a start reads besides the action.
    static const std::vector<std::string_view> kStartKeys = {"chatId", "mode", "sourceType",
                                                             "sourceId", "requestId"};
    // clang-format off
    static const std::vector<ActionSpec> actions = {
        {"sources", {}, Limit::Standard, [](App& app, const Call& call) -> Result<Json> { return forward_get(app, call, service_path({"computer", "sources"})); }},
        {"frame", {}, Limit::Standard, [](App& app, const Call& call) -> Result<Json> { return forward_get(app, call, service_path({"computer", "frame"})); }},
        {"state", {}, Limit::Standard, [](App& app, const Call& call) { return state(app, call, false); }},
        {"pending", {}, Limit::Standard, [](App& app, const Call& call) -> Result<Json> { return forward_post(app, call, service_path({"computer", "requests", "pending"}), Json::object()); }},
        {"decide", {"requestId", "allow"}, Limit::Standard, &decide},
        {"start", kStartKeys, Limit::Long, [](App& app, const Call& call) { return start(app, call, false); }},
        {"stop", {}, Limit::Standard, [](App& app, const Call& call) { return stop(app, call, service_path({"computer", "stop"})); }},
        {"call_sources", {}, Limit::Standard, [](App& app, const Call& call) -> Result<Json> { return forward_get(app, call, service_path({"computer", "call", "sources"})); }},
        {"call_frame", {}, Limit::Standard, [](App& app, const Call& call) -> Result<Json> { return forward_get(app, call, service_path({"computer", "call", "frame"})); }},
        {"call_state", {}, Limit::Standard, [](App& app, const Call& call) { return state(app, call, true); }},
        {"call_start", kStartKeys, Limit::Long, [](App& app, const Call& call) { return start(app, call, true); }},
        {"call_stop", {}, Limit::Standard, [](App& app, const Call& call) { return stop(app, call, service_path({"computer", "call", "stop"})); }},
        {"call_action", {"sessionId", "operationId", "args", "generation"}, Limit::Standard, &action},
        {"call_cancel", {"sessionId", "generation"}, Limit::Standard, &cancel},
        {"emergency_stop", {}, Limit::Standard, [](App& app, const Call&) { return stop_screen_control(app); }},
    };
    // clang-format on
    return actions;
}

}  // namespace yuvo

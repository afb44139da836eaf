#include "main/screen/stop_window_idle.h"

#include <chrono>
#include <cstdint>
#include <mutex>

#include "main/dispatch/forward.h"
#include "main/run_on_main.h"
#include "main/state/screen_control.h"

namespace yuvo {

namespace {

bool active_in(const Result<Json>& state, const char* wanted_mode) {
    if (!state || !state->is_object()) return false;
    auto active = state->find("active");
    if (active == state->end() || !active->is_boolean() || !active->get<bool>()) return false;
    if (!wanted_mode) return true;
    auto mode = state->find("mode");
    return mode != state->end() && mode->is_string() &&
           mode->get_ref<const std::string&>() == wanted_mode;
}

bool reports_control(const Result<Json>& state) {
    return active_in(state, "control");
}

// True when the answer leaves no control to keep the window for.
bool lets_window_go(const Result<Json>& state) {
    return state && !reports_control(state);
}

// Main thread. A start that waits for its answer opened the bar (or found it) for a session
// the service may not report yet.
bool destroy_unless_starting(App& app) {
    if (screen_control_state().starting.load() > 0) return false;
    if (app.host.has_window("screen-stop")) (void)app.host.destroy_window("screen-stop");
    return true;
}

// No service answered and none could be started: nothing performs control, and a fresh
// service would hold no session.
bool service_absent(const Result<Json>& state) {
    if (state) return false;
    const std::string& error = state.error();
    return error == "desktop_daemon_sidecar_unavailable" ||
           error == "desktop_daemon_start_failed" || error == "desktop_daemon_start_timeout";
}

bool known_inactive(const Result<Json>& state) {
    return service_absent(state) || (state && !reports_active(state));
}

bool known_uncontrolled(const Result<Json>& state) {
    return service_absent(state) || (state && !reports_control(state));
}

}  // namespace

bool no_control_left(const ControlStates& states) {
    return known_uncontrolled(states.call) && known_uncontrolled(states.chat);
}

bool reports_active(const Result<Json>& state) {
    return active_in(state, nullptr);
}

void close_stop_window_if_idle(App& app) {
    // Run after a call or a control has ended, with no command of its own: the standard class.
    if (!lets_window_go(read_get(app, Call{}, service_path({"computer", "call", "state"})))) return;
    if (!lets_window_go(read_get(app, Call{}, service_path({"computer", "state"})))) return;
    (void)run_on_main(app, [&app] { (void)destroy_unless_starting(app); });
}

namespace {

// A little over the main window's 2-second poll.
constexpr std::int64_t kChatReadFreshMs = 3000;

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void note_chat_state(Result<Json>& state) {
    if (!state) return;
    ScreenControlState& screen = screen_control_state();
    screen.chat_active.store(reports_active(state));
    screen.chat_control.store(reports_control(state));
    screen.chat_read_ms.store(steady_ms());
    if (!state->is_object()) return;
    std::lock_guard lock(screen.held_mutex);
    if (screen.held_annotations.empty()) return;
    auto own = state->find("annotation");
    if (own != state->end() && !own->is_null()) screen.held_annotations.push_back(std::move(*own));
    (*state)["annotation"] = std::move(screen.held_annotations.front());
    screen.held_annotations.pop_front();
}

ControlStates read_control_states(App& app) {
    auto call = read_get(app, Call{}, service_path({"computer", "call", "state"}));
    const ScreenControlState& screen = screen_control_state();
    if (steady_ms() - screen.chat_read_ms.load() < kChatReadFreshMs) {
        const bool control = screen.chat_control.load();
        Json seen{{"active", screen.chat_active.load()}, {"mode", control ? "control" : "view"}};
        return ControlStates{std::move(call), std::move(seen)};
    }
    auto chat = read_get(app, Call{}, service_path({"computer", "state"}));
    // The service hands a pointer out once: this read keeps it for the main window.
    if (chat && chat->is_object()) {
        auto annotation = chat->find("annotation");
        if (annotation != chat->end() && !annotation->is_null()) {
            ScreenControlState& screen = screen_control_state();
            std::lock_guard lock(screen.held_mutex);
            screen.held_annotations.push_back(std::move(*annotation));
            chat->erase(annotation);
        }
    }
    return ControlStates{std::move(call), std::move(chat)};
}

void tell_ended_sessions(App& app, const ControlStates& states) {
    // Only a window whose own session has ended is told: a view share beside the ended
    // control goes on.
    if (known_inactive(states.call))
        (void)app.host.emit(std::string("call"), "screen-control-stopped", Json(nullptr));
    if (known_inactive(states.chat))
        (void)app.host.emit(std::string("main"), "screen-control-stopped", Json(nullptr));
}

bool end_stop_bar(App& app, const ControlStates& states) {
    if (!destroy_unless_starting(app)) return false;
    tell_ended_sessions(app, states);
    return true;
}

}  // namespace yuvo

/*
 * Shares the screen with the chat and with a call, each holding its own session in the Computer,
 * and hands out JPEG frames of the chosen source. A pending request is allowed by computer_decide
 * and spent by a start; frames and recorded actions follow until a stop or the shortcut ends the
 * session. Session state is guarded by computer.mutex, and each handler calls settle under it
 * before looking at a session. Slow display work runs outside that lock, with the kept frame
 * connection under frame_mutex, so values needed for it are copied out first.
 */
#include "routes/computer_routes.h"

#include <algorithm>
#include <memory>

#include "ground/secrets.h"
#include "http/strict_body.h"
#include "screen/frame_image.h"
#include "screen/x11_screen.h"
#include "world/pcm.h"

namespace standin {

namespace {

using Steady = std::chrono::steady_clock;

// The generated sources of the "pattern" capture: one of each kind, both the same picture.
std::vector<screen::Source> pattern_sources() {
    // The monitor entry matters beyond the listing: take_frame falls back to the first source of
    // type "monitor" when no id is given.
    return {
        {screen::source_id("monitor", 1), "monitor", "Экран 1 · 1280×720", 1, {0, 0, 1280, 720}},
        {screen::source_id("window", 2), "window", "Образец · YuvoAI", 2, {0, 0, 1280, 720}}};
}

// What can be shared right now. The pattern flag travels with the list so that start judges the
// display by the same reading of the setting that produced the list.
struct Sources {
    std::vector<screen::Source> list;
    bool pattern = false;
};

// Takes computer.mutex itself, so callers must not hold it. It opens a connection of its own
// rather than the kept one, so a listing does not wait for a frame being captured.
Sources current_sources(Computer& computer) {
    bool pattern = false;
    {
        std::lock_guard lock(computer.mutex);
        pattern = computer.pattern;
    }
    if (pattern) return {pattern_sources(), true};
    auto connection = screen::Connection::open();
    // Without a display the list is empty and pattern is false: computer_sources then answers no
    // sources, and a start that names a source gets 409.
    if (!connection) return {};
    return {connection->sources(), false};
}

// Puts every field back to the idle state, with computer.mutex held. start calls it too, so that
// no actions, source or cancel mark of an earlier session leak into the new one.
void end_session(ScreenSession& session) {
    session.active = false;
    session.mode.clear();
    session.chat_id.clear();
    session.source_id.reset();
    session.session_id.clear();
    // Zero refuses no generation, so a new session may count its generations from the beginning
    // again.
    session.cancelled_below = 0;
    session.actions.clear();
}

// A press of the stop shortcut since the last request ends every session. Locked.
void settle(Computer& computer) {
    // Both sessions end, also one that only views, and since no control session is left the
    // shortcut can be released without a further check.
    if (computer.shortcut.take_press()) {
        end_session(computer.chat);
        end_session(computer.call);
        computer.shortcut.release();
    }
}

// The chat and the call share one shortcut, so it is released only when neither is in control
// mode. If both control and the call stops, the chat still needs it and it stays grabbed. Called
// with computer.mutex held.
void release_if_uncontrolled(Computer& computer) {
    const bool controlled = (computer.chat.active && computer.chat.mode == "control") ||
                            (computer.call.active && computer.call.mode == "control");
    if (!controlled) computer.shortcut.release();
}

// One encoded picture. Width and height are those of the fitted picture in data, which can differ
// from the size of the source.
struct Frame {
    std::string data;  // the JPEG in Base64
    int width = 0;
    int height = 0;
    std::string source_id;
};

// The frame of `source_id` (else the first monitor), or nullopt when nothing can be read.
std::optional<Frame> take_frame(Computer& computer, const std::optional<std::string>& source_id) {
    // The setting is copied under computer.mutex and the lock dropped at once, so session requests
    // are not held up by a capture. Callers must therefore come here without that lock.
    bool pattern = false;
    {
        std::lock_guard lock(computer.mutex);
        pattern = computer.pattern;
    }
    // One connection looks for the source and reads it: the kept one, one frame at a time,
    // which keeps the monitors and the chosen source between frames (see Connection::source).
    std::unique_lock frame_lock(computer.frame_mutex, std::defer_lock);
    // Points into computer.frame_connection without owning it; it is usable only while frame_lock
    // is held and the connection has not been reset.
    screen::Connection* connection = nullptr;
    std::optional<screen::Source> chosen;
    if (pattern) {
        for (auto& s : pattern_sources()) {
            // With an id only an exact match counts; without one the first monitor is taken. An
            // unknown id ends in nullopt and does not fall back to a monitor.
            if (source_id ? s.id == *source_id : s.type == "monitor") {
                chosen = std::move(s);
                break;
            }
        }
    } else {
        // The lock was deferred because the generated picture needs no connection. Here it must
        // come before the test and the opening below, or two requests could both open one.
        frame_lock.lock();
        // Opened on first use and again after a failed capture has reset it. If opening fails the
        // pointer stays empty and the next frame tries again.
        if (!computer.frame_connection) computer.frame_connection = screen::Connection::open();
        connection = computer.frame_connection.get();
        if (!connection) return std::nullopt;
        if (source_id) {
            chosen = connection->source(*source_id);
        } else if (auto monitors = connection->monitors(); !monitors.empty()) {
            chosen = std::move(monitors.front());
        }
    }
    if (!chosen) return std::nullopt;
    std::optional<screen::Image> image;
    if (pattern) {
        // The generator is given whole seconds since the epoch, so two frames taken within the
        // same second are drawn from the same number.
        image = screen::pattern_image(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
    } else {
        // The fitting rule is handed to the capture itself, so the picture arrives at its final
        // size.
        image = connection->capture(chosen->area, screen::fit_frame_size);
        // A connection that could not read is not trusted with the next frame.
        if (!image) computer.frame_connection.reset();
        // Released before the JPEG and Base64 work, which needs only the image, so another request
        // can capture meanwhile.
        frame_lock.unlock();
    }
    if (!image) return std::nullopt;
    // A capture comes fitted already; the generated picture is fitted here.
    screen::Image fitted = screen::fit_frame(std::move(*image));
    // The data and sizes all come from the fitted picture. The id is that of the source really
    // read, which tells a caller that named none which monitor it got.
    return Frame{to_base64(screen::encode_jpeg(fitted)), fitted.width, fitted.height,
                 std::move(chosen->id)};
}

// Serves computer_state, where the frame is nested in a larger answer. It takes the frame by value
// so that the long Base64 text is moved into the Json. A field changed here must be changed in
// frame_text as well.
Json frame_json(Frame frame) {
    return Json{{"id", random_hex(16)},      {"data", std::move(frame.data)},
                {"mime_type", "image/jpeg"}, {"width", frame.width},
                {"height", frame.height},    {"source_id", std::move(frame.source_id)}};
}

// The same fields as frame_json, written straight out: the Base64 needs no escaping, and
// copying it into a value to have the writer look at each of its 70,000 characters cost more
// than the rest of the answer.
std::string frame_text(const Frame& frame) {
    std::string out;
    // The fixed text below is 78 characters long, so 160 leaves 82 for the id, the two numbers and
    // the source id, and the long string normally need not be reallocated.
    out.reserve(frame.data.size() + 160);
    out += R"({"id":")";
    out += random_hex(16);
    out += R"(","data":")";
    out += frame.data;
    out += R"(","mime_type":"image/jpeg","width":)";
    out += std::to_string(frame.width);
    out += R"(,"height":)";
    out += std::to_string(frame.height);
    out += R"(,"source_id":")";
    out += frame.source_id;
    out += R"("})";
    return out;
}

// Serves a frame for the chat or the call. An idle session is not refused: source stays empty and
// take_frame picks the first monitor, as it does for a session started with a null source.
Routed frame_of(Service& service, bool in_call) {
    std::optional<std::string> source;
    {
        std::lock_guard lock(service.computer.mutex);
        settle(service.computer);
        const ScreenSession& session = in_call ? service.computer.call : service.computer.chat;
        // Copied rather than referenced, because the session may be ended or restarted once the
        // lock is gone and the capture is running.
        if (session.active) source = session.source_id;
    }
    auto frame = take_frame(service.computer, source);
    if (!frame) return {failure(409, "screen_capture_unavailable")};
    Answer answer;
    // The body is finished JSON text and goes into the answer as it is, without becoming a Json
    // value first.
    answer.text = frame_text(*frame);
    return {std::move(answer)};
}

// Reads the session, so the caller holds computer.mutex. An idle session reports mode "view" with
// a null source and a null id. A call is identified by session_id, the chat by chat_id.
Json session_state(const ScreenSession& session, bool in_call) {
    Json state{{"active", session.active},
               {"mode", session.active ? session.mode : "view"},
               {"source_id",
                session.active && session.source_id ? Json(*session.source_id) : Json(nullptr)}};
    if (in_call)
        state["session_id"] = session.active ? Json(session.session_id) : Json(nullptr);
    else
        state["chat_id"] = session.active ? Json(session.chat_id) : Json(nullptr);
    return state;
}

// The start body, read strictly: exactly these keys, "control_window" an object or null.
yuvo::Result<Json> read_start(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // turns into an ordinary refusal.
    Json body = Json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return yuvo::fail("body_invalid: not an object");
    const char* keys[] = {"chat_id",    "control_window", "mode",
                          "request_id", "source_id",      "source_type"};
    // The count and the loop below only work together. Five known keys plus a stray one pass the
    // count of six but fail on the missing key; six known keys plus a stray one fail here.
    if (body.size() != std::size(keys)) return yuvo::fail("body_invalid: unexpected keys");
    for (const char* key : keys)
        if (!body.contains(key)) return yuvo::fail(std::string("body_invalid: missing ") + key);
    // The type is tested first because get<std::string>() throws on any other type.
    if (!body["chat_id"].is_string() || body["chat_id"].get<std::string>().empty())
        return yuvo::fail("body_invalid: chat_id must be a text");
    // Comparing a Json value with a text is simply false for other types, so a number or null is
    // refused here without a type test.
    if (body["mode"] != "view" && body["mode"] != "control")
        return yuvo::fail("body_invalid: mode must be \"view\" or \"control\"");
    if (body["source_type"] != "window" && body["source_type"] != "monitor" &&
        body["source_type"] != "auto")
        return yuvo::fail("body_invalid: source_type must be \"window\", \"monitor\" or \"auto\"");
    for (const char* key : {"request_id", "source_id"})
        if (!body[key].is_string() && !body[key].is_null())
            return yuvo::fail(std::string("body_invalid: ") + key + " must be a text or null");
    if (!body["control_window"].is_object() && !body["control_window"].is_null())
        return yuvo::fail("body_invalid: control_window must be an object or null");
    return body;
}

// Exactly three members are accepted. The parser stores whole numbers from zero up as unsigned, so
// a negative or fractional hwnd or pid fails. A null window, which read_start lets through, stops
// at the first test.
bool valid_control_window(const Json& window) {
    return window.is_object() && window.size() == 3 && window.contains("hwnd") &&
           window["hwnd"].is_number_unsigned() && window.contains("pid") &&
           window["pid"].is_number_unsigned() && window.value("kind", "") == "indicator";
}

// Starts a session in three stages: the body is checked, then the sources and the window without
// the lock, then the permission, shortcut and session under it. Every refusal comes before the old
// session is replaced.
Routed start(Service& service, const Call& call, bool in_call) {
    auto body = read_start(call.body);
    if (!body) return {body_refused(body.error())};
    const std::string mode = (*body)["mode"];
    const Json& source_id = (*body)["source_id"];
    const Json& request_id = (*body)["request_id"];
    Computer& computer = service.computer;

    // Sources and the control window are read before the lock: the display may be slow.
    Sources sources = current_sources(computer);
    // A null source_id passes and leaves the choice to take_frame. A named source must be in the
    // current list, so an empty list refuses every id.
    if (source_id.is_string() &&
        std::none_of(sources.list.begin(), sources.list.end(),
                     [&](const screen::Source& s) { return s.id == source_id; }))
        return {failure(409, "screen_capture_unavailable")};
    // Only control needs the window; a view start may send null or any object for it.
    if (mode == "control") {
        const Json& window = (*body)["control_window"];
        if (!valid_control_window(window)) return {failure(400, "screen_stop_window_unavailable")};
        // The generated capture stands for a display the stand-in does not look at.
        if (auto connection = sources.pattern ? nullptr : screen::Connection::open();
            connection && !connection->has_window(window["hwnd"].get<std::uint64_t>()))
            return {failure(400, "screen_stop_window_unavailable")};
    }

    std::lock_guard lock(computer.mutex);
    settle(computer);
    // Points into computer.requests and is used only while the lock is held.
    ScreenRequest* request = nullptr;
    if (request_id.is_string()) {
        auto found = computer.requests.find(request_id.get<std::string>());
        // Nothing is granted before the start: the decision only allows this one start.
        if (found == computer.requests.end() ||
            found->second.state != ScreenRequest::State::Allowed ||
            found->second.expires <= Steady::now())
            return {failure(403, "screen_permission_required")};
        request = &found->second;
    }
    // Grabbed before the request is spent and before the old session ends, so a failed grab leaves
    // both as they were and the same permission can be tried again until it expires.
    if (mode == "control" && !sources.pattern) {
        if (auto grabbed = computer.shortcut.grab(); !grabbed)
            return {failure(409, grabbed.error())};
    }
    // One permission allows one start: a second start with the same request_id finds Used instead
    // of Allowed and gets 403.
    if (request) request->state = ScreenRequest::State::Used;

    ScreenSession& session = in_call ? computer.call : computer.chat;
    end_session(session);
    session.active = true;
    session.mode = mode;
    session.chat_id = (*body)["chat_id"];
    if (source_id.is_string()) session.source_id = source_id.get<std::string>();
    // Must follow the assignment of the new mode. Run earlier, it could release the shortcut just
    // grabbed; here it releases only if, say, a controlling session was restarted as "view" and
    // the other is not controlling.
    release_if_uncontrolled(computer);
    if (!in_call) return {ok(session_state(session, false))};
    // Only a call gets an id of its own. It is fresh for each start, so actions still carrying the
    // id of the previous session are refused.
    session.session_id = random_hex(16);
    Json features = Json::array();
    if (mode == "control") features = Json::array({"pointer", "click", "type"});
    return {ok(Json{{"active", true},
                    {"mode", mode},
                    {"session_id", session.session_id},
                    {"features", std::move(features)}})};
}

// Ends only the session of its own side and gives the same answer when that session was already
// idle, so a repeated stop does no harm.
Routed stop(Service& service, const Call& call, bool in_call) {
    auto body = read_body(call.body, {});
    if (!body) return {body_refused(body.error())};
    Computer& computer = service.computer;
    std::lock_guard lock(computer.mutex);
    settle(computer);
    end_session(in_call ? computer.call : computer.chat);
    release_if_uncontrolled(computer);
    return {ok(Json{{"ok", true}, {"active", false}})};
}

}  // namespace

// settle gets a block of its own because current_sources locks computer.mutex again.
Routed computer_sources(Service& service, const Call&) {
    {
        std::lock_guard lock(service.computer.mutex);
        settle(service.computer);
    }
    Json list = Json::array();
    for (const auto& s : current_sources(service.computer).list)
        list.push_back({{"id", s.id},
                        {"type", s.type},
                        {"title", s.title},
                        {"width", s.area.width},
                        {"height", s.area.height}});
    return {ok(Json{{"system_picker", false}, {"sources", std::move(list)}})};
}

Routed computer_frame(Service& service, const Call&) {
    return frame_of(service, false);
}

Routed computer_call_frame(Service& service, const Call&) {
    return frame_of(service, true);
}

// Answers the chat's state and hands over at most one queued annotation per request, oldest first.
// While the chat is idle the annotations stay queued.
Routed computer_state(Service& service, const Call&) {
    Computer& computer = service.computer;
    std::optional<ScreenAnnotationSeed> annotation;
    Json state;
    std::optional<std::string> source;
    {
        std::lock_guard lock(computer.mutex);
        settle(computer);
        state = session_state(computer.chat, false);
        if (computer.chat.active && !computer.annotations.empty()) {
            // Taken off the queue under the lock, so two simultaneous polls cannot both deliver
            // it. The source is copied with it for the capture that follows.
            annotation = std::move(computer.annotations.front());
            computer.annotations.erase(computer.annotations.begin());
            source = computer.chat.source_id;
        }
    }
    if (annotation) {
        // The annotation has already left the queue, so a failed capture still delivers its id and
        // pointer, with a null frame.
        auto frame = take_frame(computer, source);
        state["annotation"] = Json{{"operation_id", annotation->id},
                                   {"frame", frame ? frame_json(std::move(*frame)) : Json(nullptr)},
                                   {"pointer", annotation->pointer}};
    }
    return {ok(std::move(state))};
}

Routed computer_call_state(Service& service, const Call&) {
    std::lock_guard lock(service.computer.mutex);
    settle(service.computer);
    return {ok(session_state(service.computer.call, true))};
}

Routed computer_pending(Service& service, const Call& call) {
    auto body = read_body(call.body, {});
    if (!body) return {body_refused(body.error())};
    Computer& computer = service.computer;
    std::lock_guard lock(computer.mutex);
    settle(computer);
    // One reading serves both the expiry test and the time left, so no listed request can show a
    // negative time. Less than a millisecond left is shown as 0.
    const auto now = Steady::now();
    Json list = Json::array();
    for (const auto& id : computer.request_order) {
        // Every id in request_order must also be a key of requests, since at() throws otherwise.
        const ScreenRequest& r = computer.requests.at(id);
        if (r.state != ScreenRequest::State::Pending || r.expires <= now) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(r.expires - now).count();
        list.push_back(Json{{"request_id", id},
                            {"chat_id", r.chat_id},
                            {"mode", r.mode},
                            {"reason", r.reason},
                            {"expires_in_ms", static_cast<std::int64_t>(left)}});
    }
    return {ok(Json{{"requests", std::move(list)}})};
}

Routed computer_decide(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"allow", Field::Bool}});
    if (!body) return {body_refused(body.error())};
    Computer& computer = service.computer;
    std::lock_guard lock(computer.mutex);
    settle(computer);
    auto found = computer.requests.find(call.params.at(0));
    if (found == computer.requests.end()) return {failure(404, "screen_request_not_found")};
    ScreenRequest& request = found->second;
    // A request is decided once: a second decision finds it no longer Pending and gets 409.
    // Deciding does not extend the time, so an allowed request must still be started before the
    // same expiry.
    if (request.state != ScreenRequest::State::Pending || request.expires <= Steady::now())
        return {failure(409, "screen_request_expired")};
    const bool allow = (*body)["allow"];
    request.state = allow ? ScreenRequest::State::Allowed : ScreenRequest::State::Refused;
    return {ok(Json{{"ok", true}, {"request_id", found->first}, {"allow", allow}})};
}

Routed computer_start(Service& service, const Call& call) {
    return start(service, call, false);
}

Routed computer_call_start(Service& service, const Call& call) {
    return start(service, call, true);
}

Routed computer_stop(Service& service, const Call& call) {
    return stop(service, call, false);
}

Routed computer_call_stop(Service& service, const Call& call) {
    return stop(service, call, true);
}

// Records an action for the running call. A wrong session or a malformed body is a failure, while
// a cancelled generation or a view session is a normal answer with "ok" false and a reason.
Routed computer_call_action(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"args", Field::Object},
                                      {"generation", Field::Int},
                                      {"operation_id", Field::Text},
                                      {"session_id", Field::Text}});
    if (!body) return {body_refused(body.error())};
    Computer& computer = service.computer;
    std::lock_guard lock(computer.mutex);
    settle(computer);
    ScreenSession& session = computer.call;
    if (!session.active || session.session_id != (*body)["session_id"])
        return {failure(409, "screen_session_closed")};
    const Json& generation = (*body)["generation"];
    if (!generation.is_number_unsigned())
        return {body_refused("body_invalid: generation must not be negative")};
    // The mark itself is still accepted: with cancelled_below at 5, generation 4 is cancelled and
    // 5 goes on to the mode test.
    if (generation.get<std::uint64_t>() < session.cancelled_below)
        return {ok(Json{{"ok", false}, {"error", "screen_control_cancelled"}})};
    if (session.mode != "control")
        return {ok(Json{{"ok", false}, {"error", "screen_control_disabled"}})};
    // Recorded only: the stand-in never moves the pointer or types.
    session.actions.push_back(Json{{"operation_id", (*body)["operation_id"]},
                                   {"generation", generation},
                                   {"args", (*body)["args"]}});
    return {ok(Json{{"ok", true}, {"operation_id", (*body)["operation_id"]}})};
}

// Raises the mark below which computer_call_action refuses actions; those already recorded stay. A
// null or outdated session_id changes nothing but gets the same answer.
Routed computer_call_cancel(Service& service, const Call& call) {
    auto body =
        read_body(call.body, {{"generation", Field::Int}, {"session_id", Field::TextOrNull}});
    if (!body) return {body_refused(body.error())};
    const Json& generation = (*body)["generation"];
    if (!generation.is_number_unsigned())
        return {body_refused("body_invalid: generation must not be negative")};
    Computer& computer = service.computer;
    std::lock_guard lock(computer.mutex);
    settle(computer);
    ScreenSession& session = computer.call;
    // Taking the larger value keeps the mark from moving back when cancels arrive out of order:
    // after 7, a late 4 leaves it at 7.
    if (session.active && session.session_id == (*body)["session_id"])
        session.cancelled_below =
            std::max(session.cancelled_below, generation.get<std::uint64_t>());
    return {ok(Json{{"ok", true}, {"generation", generation}})};
}

}  // namespace standin

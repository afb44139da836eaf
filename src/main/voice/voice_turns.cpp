// One spoken turn handed to the service, and dictation: checked, sent, answered as received.
#include "common/ids.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/voice/voice_bodies.h"

namespace yuvo {

namespace {

// Compared with the length of the audio text as received; exactly 1'450'000 bytes is still
// accepted.
constexpr std::size_t kMaxAudioBytes = 1'450'000;
constexpr const char* kInvalid = "desktop_voice_input_invalid";

// The chat id, the turn's id and the recording's size, in that order.
bool is_valid_turn(const Call& call, bool with_audio) {
    if (!is_valid_id(call.args.str("chatId"))) return false;
    if (!is_hex32(call.args.str("requestId"))) return false;
    // Without `with_audio` the argument is not read at all, which matters for
    // `desktop_cancel_omni`: its row declares no "audio". With it, only the upper bound is tested.
    return !with_audio || call.args.str("audio").size() <= kMaxAudioBytes;
}

// Puts the chat id into the path, so callers check that id first. The leaf "cancel" gives
// chat/chats/<chatId>/omni/cancel.
ServicePath omni_path(const Call& call, std::string_view leaf) {
    return service_path({"chat", "chats", call.args.str("chatId"), "omni", leaf});
}

// A missing argument and an explicit JSON null both yield the fallback: `frames` sent as null goes
// out as [], just as when it is left out. Other values, false included, pass unchanged. The
// parameter is this function's own, so moving out of it takes nothing from the caller.
Json value_or(std::optional<Json> value, Json fallback) {
    if (!value || value->is_null()) return fallback;
    return std::move(*value);
}

}  // namespace

// The three failures of a turn share one code, so the page cannot tell a bad id from an oversized
// recording.
Result<Json> desktop_omni_voice(App& app, const Call& call) {
    if (!is_valid_turn(call, true)) return fail(kInvalid);
    return forward_post(
        app, call, omni_path(call, "voice"),
        Json{{"request_id", call.args.str("requestId")}, {"audio", call.args.str("audio")}});
}

Result<Json> desktop_omni_stream_ticket(App& app, const Call& call) {
    if (!is_valid_turn(call, true)) return fail(kInvalid);
    // The body holds all five keys whatever was given: a missing session or `live` becomes null,
    // missing frames an empty array.
    auto session = call.args.opt_str("visualSessionId");
    return forward_post(app, call, omni_path(call, "stream-ticket"),
                        Json{{"request_id", call.args.str("requestId")},
                             {"audio", call.args.str("audio")},
                             {"live", value_or(call.args.opt_json("live"), nullptr)},
                             {"visual_session_id", session ? Json(*session) : Json(nullptr)},
                             {"frames", value_or(call.args.opt_json("frames"), Json::array())}});
}

// Names the turn by the requestId it was started with, under the same chat; no recording is needed
// to cancel it.
Result<Json> desktop_cancel_omni(App& app, const Call& call) {
    if (!is_valid_turn(call, false)) return fail(kInvalid);
    return forward_post(app, call, omni_path(call, "cancel"),
                        Json{{"request_id", call.args.str("requestId")}});
}

Result<Json> desktop_omni_observe(App& app, const Call& call) {
    // Only the chat id is tested here, because it becomes part of the path, and it has its own
    // error code. The request and session ids travel in the body as received, and a missing
    // `reset` is sent as false.
    if (!is_valid_id(call.args.str("chatId"))) return fail("invalid_chat_id");
    return forward_post(app, call, omni_path(call, "observe"),
                        Json{{"request_id", call.args.str("requestId")},
                             {"session_id", call.args.str("sessionId")},
                             {"frames", value_or(call.args.opt_json("frames"), Json::array())},
                             {"reset", call.args.opt_bool("reset").value_or(false)}});
}

// Dictation belongs to no chat or turn, so there are no ids to check and its path lies outside
// chat/chats. Size is the only test before sending.
Result<Json> desktop_transcribe_voice(App& app, const Call& call) {
    const std::string& audio = call.args.str("audio");
    if (audio.size() > kMaxAudioBytes) return fail(kInvalid);
    return forward_post(app, call, service_path({"chat", "voice", "transcribe"}),
                        Json{{"audio", audio}});
}

}  // namespace yuvo

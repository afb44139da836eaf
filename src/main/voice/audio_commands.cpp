// Native audio: playback on the service's output, and a voice reply's stored recording.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/ids.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/voice/voice_bodies.h"

namespace yuvo {

namespace {

// The limits count the bytes of the `audio` text as it arrives, before any decoding, and are
// inclusive: 16'000'000 bytes still play, one more is refused.
constexpr std::size_t kMaxPlayBytes = 16'000'000;
constexpr std::size_t kMaxPacketBytes = 100'000;
constexpr std::size_t kMaxOutputIdBytes = 1024;

// What every action but "outputs" reads first, in this order: the playback, the generation
// (a stream's is its playback's) and the volume.
struct Playback {
    // A missing playbackId becomes the empty string, which then fails the 32-digit hex test like
    // any malformed id.
    std::string id;
    // Kept optional so that "not given" stays distinct from an empty text; `playback_body` sends
    // it as null.
    std::optional<std::string> generation;
    double volume = 1.0;
};

// The first failed check decides the error code: a bad id hides a bad generation, which hides a
// bad volume. Callers stop on that error before they build a path or a body, so nothing reaches
// the service for a refused playback.
Result<Playback> checked_playback(const Call& call) {
    Playback playback{call.args.opt_str("playbackId").value_or(""),
                      call.args.opt_str("generationId"), call.args.opt_num("volume").value_or(1.0)};
    if (!is_hex32(playback.id)) return fail("audio_playback_invalid");
    // An empty optional never equals a string, so a stream action without a generationId fails
    // here as well as one with a different id. The other actions take any generation or none.
    if (call.args.str("action").starts_with("stream_") && playback.generation != playback.id)
        return fail("audio_generation_invalid");
    // NaN makes both range comparisons false and would pass them, hence the separate finiteness
    // test. Both ends are allowed: 0.0 and 1.0 pass, 1.01 does not.
    if (!std::isfinite(playback.volume) || playback.volume < 0.0 || playback.volume > 1.0)
        return fail("audio_volume_invalid");
    return playback;
}

Result<Json> outputs(App& app, const Call& call) {
    return forward_get(app, call, service_path({"audio", "outputs"}));
}

Result<Json> state(App& app, const Call& call) {
    auto playback = checked_playback(call);
    if (!playback) return fail(playback.error());
    // The query carries the flag either way, so an omitted argument goes out as "false" rather
    // than as a missing parameter.
    const bool visualize = call.args.opt_bool("visualize").value_or(false);
    return forward_get(app, call,
                       service_path({"audio", "state", playback->id},
                                    {{"visualize", visualize ? "true" : "false"}}));
}

// Shared by `control` and `sound`, so the three common fields have the same form in each request;
// `sound` adds its own two keys to the result.
Json playback_body(const Playback& playback) {
    return Json{
        {"playback_id", playback.id},
        {"volume", playback.volume},
        {"generation_id", playback.generation ? Json(*playback.generation) : Json(nullptr)}};
}

// "stop", "volume" and "stream_end": the playback alone.
Result<Json> control(App& app, const Call& call) {
    auto playback = checked_playback(call);
    if (!playback) return fail(playback.error());
    // The action's name is also the last path segment: "stop" posts to audio/stop. Renaming an
    // action in `audio_actions` therefore changes the address it calls.
    return forward_post(app, call, service_path({"audio", call.args.str("action")}),
                        playback_body(*playback));
}

// "play", "stream_start" and "stream_append": the playback and its sound.
Result<Json> sound(App& app, const Call& call) {
    auto playback = checked_playback(call);
    if (!playback) return fail(playback.error());
    const std::string& action = call.args.str("action");
    static const std::string kNone;
    // A named empty string stands in for a missing argument, so the references below do not hang
    // on a temporary. Missing and empty audio then take the same path.
    const std::string& audio = call.args.has("audio") ? call.args.str("audio") : kNone;
    const std::string& output = call.args.has("outputId") ? call.args.str("outputId") : kNone;
    // The larger limit belongs to "play" alone. An audio text of 100'001 bytes is accepted there
    // and refused for both "stream_start" and "stream_append".
    const std::size_t most = action == "play" ? kMaxPlayBytes : kMaxPacketBytes;
    // Sound is required but the output is not: a missing outputId passes the size test as "" and
    // is sent that way.
    if (audio.empty() || audio.size() > most || output.size() > kMaxOutputIdBytes)
        return fail("audio_playback_invalid");
    Json body = playback_body(*playback);
    body["audio"] = audio;
    body["output_id"] = output;
    return forward_post(app, call, service_path({"audio", action}), body);
}

}  // namespace

// The window is checked before the action is looked up, so a page elsewhere gets the window error
// whatever it asks for.
Result<Json> desktop_audio(App& app, const Call& call) {
    if (call.window != "main" && call.window != "call") return fail("audio_window_invalid");
    if (const ActionSpec* found = find_action(audio_actions(), call.args.str("action")))
        return run_action(app, call, *found);
    // An unknown action is judged as a playback's is, its name last.
    if (auto playback = checked_playback(call); !playback) return fail(playback.error());
    // Reached only with an unknown action and a valid playback. An unknown "stream_x" whose
    // generation differs from its id has already answered "audio_generation_invalid".
    return fail("audio_action_invalid");
}

// The returned span points into a function-local static, so it stays valid after the call; a local
// vector would leave it dangling. `desktop_audio` looks actions up here and `voice_rows` registers
// the same table, so an action added here reaches both.
std::span<const ActionSpec> audio_actions() {
    static const std::vector<std::string_view> kControl = {"playbackId", "generationId", "volume"};
    static const std::vector<std::string_view> kSound = {"playbackId", "generationId", "volume",
                                                         "audio", "outputId"};
    static const std::vector<ActionSpec> actions = {
        {"outputs", {}, Limit::Standard, &outputs},
        {"play", kSound, Limit::Standard, &sound},
        {"stop", kControl, Limit::Standard, &control},
        {"volume", kControl, Limit::Standard, &control},
        {"state", {"playbackId", "visualize"}, Limit::Standard, &state},
        {"stream_start", kSound, Limit::Standard, &sound},
        {"stream_append", kSound, Limit::Standard, &sound},
        {"stream_end", kControl, Limit::Standard, &control},
    };
    return actions;
}

Result<Json> desktop_omni_audio(App& app, const Call& call) {
    const std::string& chat = call.args.str("chatId");
    const std::string& message = call.args.str("messageId");
    if (!is_valid_id(chat) || !is_valid_id(message)) return fail("desktop_voice_input_invalid");
    const auto offset = call.args.opt_u64("offset");
    // An absent offset and an offset of 0 are different requests: the first sends no query at all,
    // the second sends offset=0.
    if (!offset)
        return forward_get(app, call,
                           service_path({"chat", "chats", chat, "omni", "audio", message}));
    return forward_get(app, call,
                       service_path({"chat", "chats", chat, "omni", "audio", message},
                                    {{"offset", std::to_string(*offset)}}));
}

}  // namespace yuvo

// Native audio: playback on the service's output, and a voice reply's stored recording.
#include <algorithm>
#include <array>
#include <cmath>

#include "common/ids.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/voice/voice_bodies.h"

namespace yuvo {

namespace {

constexpr std::size_t kMaxPlayBytes = 16'000'000;
constexpr std::size_t kMaxPacketBytes = 100'000;
constexpr std::size_t kMaxOutputIdBytes = 1024;

constexpr std::array<std::string_view, 7> kPlaybackActions = {
    "play", "stop", "volume", "state", "stream_start", "stream_append", "stream_end"};

}  // namespace

Result<Json> desktop_audio(App& app, const Call& call) {
    if (call.window != "main" && call.window != "call") return fail("audio_window_invalid");
    const std::string& action = call.args.str("action");
    if (action == "outputs") return forward_get(app, call, service_path({"audio", "outputs"}));

    const std::string playback = call.args.opt_str("playbackId").value_or("");
    if (!is_hex32(playback)) return fail("audio_playback_invalid");
    const auto generation = call.args.opt_str("generationId");
    if (action.starts_with("stream_") && generation != playback)
        return fail("audio_generation_invalid");
    const double volume = call.args.opt_num("volume").value_or(1.0);
    if (!std::isfinite(volume) || volume < 0.0 || volume > 1.0) return fail("audio_volume_invalid");
    if (std::ranges::find(kPlaybackActions, action) == kPlaybackActions.end())
        return fail("audio_action_invalid");

    if (action == "state") {
        const bool visualize = call.args.opt_bool("visualize").value_or(false);
        return forward_get(app, call,
                           service_path({"audio", "state", playback},
                                        {{"visualize", visualize ? "true" : "false"}}));
    }
    Json body{{"playback_id", playback},
              {"volume", volume},
              {"generation_id", generation ? Json(*generation) : Json(nullptr)}};
    if (action == "play" || action == "stream_start" || action == "stream_append") {
        static const std::string kNone;
        const std::string& audio = call.args.has("audio") ? call.args.str("audio") : kNone;
        const std::string& output = call.args.has("outputId") ? call.args.str("outputId") : kNone;
        const std::size_t most = action == "play" ? kMaxPlayBytes : kMaxPacketBytes;
        if (audio.empty() || audio.size() > most || output.size() > kMaxOutputIdBytes)
            return fail("audio_playback_invalid");
        body["audio"] = audio;
        body["output_id"] = output;
    }
    return forward_post(app, call, service_path({"audio", action}), body);
}

Result<Json> desktop_omni_audio(App& app, const Call& call) {
    const std::string& chat = call.args.str("chatId");
    const std::string& message = call.args.str("messageId");
    if (!is_valid_id(chat) || !is_valid_id(message)) return fail("desktop_voice_input_invalid");
    const auto offset = call.args.opt_u64("offset");
    if (!offset)
        return forward_get(app, call,
                           service_path({"chat", "chats", chat, "omni", "audio", message}));
    return forward_get(app, call,
                       service_path({"chat", "chats", chat, "omni", "audio", message},
                                    {{"offset", std::to_string(*offset)}}));
}

}  // namespace yuvo

// The local audio output on a simulated clock: a playback "sounds" from when it started for
// as long as its samples last, in real time, and nothing reaches a speaker.
#include <cmath>

#include "http/strict_body.h"
#include "routes/voice_routes.h"
#include "world/pcm.h"

namespace standin {

namespace {

using yuvo::Json;
using Lock = std::lock_guard<std::mutex>;

constexpr const char* kOutputId = "standin-speakers";
constexpr const char* kOutputLabel = "Динамики стенда";
constexpr int kStreamRate = 24000;
constexpr uint64_t kSpeechWindowMs = 240;

double seconds(uint64_t ms) {
    return static_cast<double>(ms) / 1000.0;
}

Json state_of(const World& world, const std::string& id, const Playback* p, bool visualize) {
    if (!p || p->stopped) {
        return Json{{"playback_id", id},
                    {"status", "stopped"},
                    {"current_time", 0.0},
                    {"duration", p ? static_cast<double>(p->samples.size()) / p->sample_rate : 0.0},
                    {"output_label", kOutputLabel}};
    }
    const double duration = static_cast<double>(p->samples.size()) / p->sample_rate;
    const double elapsed = seconds(world.now() - p->started_at);
    const bool playing = elapsed < duration;
    Json state{{"playback_id", id},
               {"status", playing ? "playing" : "ended"},
               {"current_time", playing ? elapsed : duration},
               {"duration", duration},
               {"output_label", kOutputLabel}};
    if (visualize && playing) {
        const auto from = static_cast<size_t>(elapsed * p->sample_rate);
        const size_t count = std::min(p->samples.size() - from,
                                      static_cast<size_t>(p->sample_rate * kSpeechWindowMs / 1000));
        state["speech_pcm"] = Json{{"data", to_base64(bytes_of(p->samples.data() + from, count))},
                                   {"sample_rate", p->sample_rate},
                                   {"channels", 1},
                                   {"sample_offset", from}};
    }
    return state;
}

// The body of every POST but play's and the stream's: the playback and its volume.
yuvo::Result<Json> control_body(const Call& call) {
    return read_body(call.body, {{"playback_id", Field::Text},
                                 {"volume", Field::Number},
                                 {"generation_id", Field::TextOrNull}});
}

yuvo::Result<Json> sound_body(const Call& call) {
    return read_body(call.body, {{"playback_id", Field::Text},
                                 {"audio", Field::Text},
                                 {"output_id", Field::Text},
                                 {"volume", Field::Number},
                                 {"generation_id", Field::TextOrNull}});
}

}  // namespace

Routed audio_outputs(Service&, const Call&) {
    return {ok(Json{{"outputs", Json::array({Json{{"id", kOutputId}, {"label", kOutputLabel}}})},
                    {"default_label", kOutputLabel}})};
}

Routed audio_state(Service& service, const Call& call) {
    World& world = service.world;
    Lock lock(world.mutex);
    const std::string& id = call.params.at(0);
    auto it = world.playbacks.find(id);
    const auto v = call.query.find("visualize");
    const bool visualize = v != call.query.end() && v->second == "true";
    return {
        ok(state_of(world, id, it == world.playbacks.end() ? nullptr : &it->second, visualize))};
}

Routed audio_play(Service& service, const Call& call) {
    auto body = sound_body(call);
    if (!body) return {body_refused(body.error())};
    auto bytes = from_base64((*body)["audio"].get_ref<const std::string&>());
    auto wav = bytes ? read_wav(*bytes) : std::nullopt;
    if (!wav || wav->channels != 1 || wav->sample_rate <= 0)
        return {failure(400, "audio_invalid: a mono 16-bit PCM WAV file is expected")};
    World& world = service.world;
    Lock lock(world.mutex);
    const std::string id = (*body)["playback_id"];
    world.playbacks[id] = Playback{std::move(wav->samples), wav->sample_rate, world.now(),
                                   (*body)["volume"].get<double>(), false};
    return {ok(state_of(world, id, &world.playbacks[id], false))};
}

Routed audio_stream(Service& service, const Call& call) {
    const std::string& action = call.params.at(0);
    const bool end = action == "stream_end";
    if (!end && action != "stream_start" && action != "stream_append")
        return {failure(404, "not_found: /v1/audio/" + action)};
    auto body = end ? control_body(call) : sound_body(call);
    if (!body) return {body_refused(body.error())};
    World& world = service.world;
    Lock lock(world.mutex);
    const std::string id = (*body)["playback_id"];
    auto it = world.playbacks.find(id);
    if (action == "stream_start") {
        it = world.playbacks
                 .insert_or_assign(
                     id,
                     Playback{{}, kStreamRate, world.now(), (*body)["volume"].get<double>(), false})
                 .first;
    } else if (it == world.playbacks.end()) {
        return {failure(404, "playback_not_found: " + id)};
    }
    if (!end) {
        auto bytes = from_base64((*body)["audio"].get_ref<const std::string&>());
        if (!bytes) return {failure(400, "audio_invalid: not Base64")};
        Playback& p = it->second;
        // A stream that ran dry starts sounding again from now with what it is given.
        if (seconds(world.now() - p.started_at) * p.sample_rate >= p.samples.size()) {
            p.samples.clear();
            p.started_at = world.now();
        }
        auto more = samples_of(*bytes);
        p.samples.insert(p.samples.end(), more.begin(), more.end());
    }
    return {ok(state_of(world, id, &it->second, false))};
}

namespace {

// Stop and volume: the playback's state after `change`, which an unknown playback skips.
template <class F>
Routed change_playback(Service& service, const Call& call, F&& change) {
    auto body = control_body(call);
    if (!body) return {body_refused(body.error())};
    World& world = service.world;
    Lock lock(world.mutex);
    const std::string id = (*body)["playback_id"];
    auto it = world.playbacks.find(id);
    if (it == world.playbacks.end()) return {ok(state_of(world, id, nullptr, false))};
    return {ok(change(world, id, it->second, *body))};
}

}  // namespace

Routed audio_stop(Service& service, const Call& call) {
    return change_playback(service, call,
                           [](World& world, const std::string& id, Playback& p, Json&) {
                               p.stopped = true;
                               return state_of(world, id, &p, false);
                           });
}

Routed audio_volume(Service& service, const Call& call) {
    return change_playback(service, call,
                           [](World& world, const std::string& id, Playback& p, Json& body) {
                               p.volume = body["volume"].get<double>();
                               return state_of(world, id, &p, false);
                           });
}

}  // namespace standin

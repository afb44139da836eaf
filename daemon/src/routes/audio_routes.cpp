// The local audio output on a simulated clock (world/audio_clock.h): one playback at a time,
// a stream's packets back to back, its end only after it was told so. Where a sound server
// answers, the speaker feed (audio/speaker_feed.h) plays the same samples on the same clock.
#include <cmath>

#include "http/strict_body.h"
#include "routes/voice_routes.h"
#include "world/pcm.h"

namespace standin {

namespace {

struct Output {
    const char* id;
    const char* label;
};
// The first is the system's default.
constexpr Output kOutputs[] = {{"builtin-speakers", "Встроенные динамики"},
                               {"usb-headset", "USB-гарнитура"}};
// Stream packets are bare samples with no header to name a rate, so this one applies to every
// stream; a WAV file brings its own.
constexpr int kStreamRate = 24000;
// The longest slice of sound handed out for drawing: at 24000 samples a second, 240 ms is 5760
// samples.
constexpr uint64_t kSpeechWindowMs = 240;
// Counted in Base64 characters. 100000 of them decode to at most 75000 bytes, or 37500 samples,
// about 1.56 seconds of a stream.
constexpr size_t kMaxPacketChars = 100000;

std::string output_label(const std::string& id) {
    for (const auto& output : kOutputs)
        if (id == output.id) return output.label;
    // An unknown id is not an error: it gets the default output's label, while the state still
    // reports the id as it was sent.
    return kOutputs[0].label;
}

Json stopped_state(const std::string& id) {
    return Json{{"ok", true}, {"playback_id", id}, {"status", "stopped"}};
}

// Callers hold the world's mutex, since `p` points into the shared playbacks. A null `p`, a
// stopped playback and one that is no longer current all give the same stopped record, so a client
// need not tell them apart.
Json state_of(const World& world, const std::string& id, const Playback* p, bool visualize) {
    if (!p || p->stopped || world.current_playback != id) return stopped_state(id);
    // One reading of the clock serves the whole record, so status, time and buffering agree with
    // each other.
    const auto clock = read_clock(*p, world.now());
    const double rate = p->sample_rate;
    Json state{{"ok", true},
               {"playback_id", id},
               {"status", clock.done ? "ended" : "playing"},
               {"current_time", static_cast<double>(clock.position) / rate},
               {"duration", static_cast<double>(p->samples.size()) / rate},
               {"output_id", p->output_id},
               {"output_label", output_label(p->output_id)},
               {"volume", p->volume},
               {"clock_valid", true},
               {"buffering", clock.buffering}};
    // `sounding` is empty when no sample is being played, so it is tested before it is
    // dereferenced.
    if (visualize && clock.sounding) {
        const size_t from = *clock.sounding;
        // Near the end of the samples the window shrinks to what is left: with 1000 samples
        // remaining at 24000 a second, 1000 are sent, not 5760.
        const size_t count = std::min(p->samples.size() - from,
                                      static_cast<size_t>(p->sample_rate * kSpeechWindowMs / 1000));
        state["speech_pcm"] = Json{{"data", to_base64(bytes_of(p->samples.data() + from, count))},
                                   {"sample_rate", p->sample_rate},
                                   {"channels", 1},
                                   {"sample_offset", clock.position}};
    }
    return state;
}

// The body of every POST but play's and the stream's: the playback and its volume.
yuvo::Result<Json> control_body(const Call& call) {
    return read_body(call.body, {{"playback_id", Field::Text},
                                 {"volume", Field::Number},
                                 {"generation_id", Field::TextOrNull}});
}

// Shared by play and by the stream's start and append. The shape is the same, but "audio" holds a
// WAV file for play and bare samples for the stream.
yuvo::Result<Json> sound_body(const Call& call) {
    return read_body(call.body, {{"playback_id", Field::Text},
                                 {"audio", Field::Text},
                                 {"output_id", Field::Text},
                                 {"volume", Field::Number},
                                 {"generation_id", Field::TextOrNull}});
}

double clamped_volume(const Json& body) {
    const double volume = body["volume"].get<double>();
    // Out-of-range volumes are pulled in, not refused: 1.7 becomes 1 and -0.2 becomes 0.
    return std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 1.0;
}

// The new playback becomes the only one: whatever played before is over.
Playback& start_playback(World& world, const std::string& id, const Json& body, int rate) {
    // Clearing first also gives a repeated id a fresh record, with no samples or end mark from its
    // earlier run. It ends the life of references and iterators into the map, so callers must use
    // the returned reference. The mutex must be held.
    world.playbacks.clear();
    world.current_playback = id;
    Playback& p = world.playbacks[id];
    p.sample_rate = rate;
    p.volume = clamped_volume(body);
    p.output_id = body["output_id"].get<std::string>();
    return p;
}

// A packet of 16-bit samples: Base64 of an even, non-zero number of bytes.
std::optional<std::vector<int16_t>> packet_samples(const Json& body) {
    const auto& text = body["audio"].get_ref<const std::string&>();
    // The length is tested before decoding, so an oversized packet costs no decoding work.
    if (text.empty() || text.size() > kMaxPacketChars) return std::nullopt;
    auto bytes = from_base64(text);
    // A sample takes two bytes, so an odd count would leave half a sample.
    if (!bytes || bytes->empty() || bytes->size() % 2 != 0) return std::nullopt;
    return samples_of(*bytes);
}

}  // namespace

Routed audio_outputs(Service&, const Call&) {
    Json outputs = Json::array();
    for (const auto& output : kOutputs)
        outputs.push_back(Json{{"id", output.id}, {"label", output.label}});
    return {ok(
        Json{{"ok", true}, {"outputs", std::move(outputs)}, {"default_label", kOutputs[0].label}})};
}

Routed audio_state(Service& service, const Call& call) {
    World& world = service.world;
    Lock lock(world.mutex);
    const std::string& id = call.params.at(0);
    auto it = world.playbacks.find(id);
    const auto v = call.query.find("visualize");
    // Only the exact text "true" asks for the speech samples; a missing or different value leaves
    // them out.
    const bool visualize = v != call.query.end() && v->second == "true";
    return {
        ok(state_of(world, id, it == world.playbacks.end() ? nullptr : &it->second, visualize))};
}

Routed audio_play(Service& service, const Call& call) {
    auto body = sound_body(call);
    if (!body) return {body_refused(body.error())};
    auto bytes = from_base64((*body)["audio"].get_ref<const std::string&>());
    auto wav = bytes ? read_wav(*bytes) : std::nullopt;
    // `state_of` divides by the rate, so zero must be refused here. This and the other checks come
    // before the lock, so a bad file leaves the current playback running.
    if (!wav || wav->channels != 1 || wav->sample_rate <= 0)
        return {failure(400, "audio_invalid: a mono 16-bit PCM WAV file is expected")};
    World& world = service.world;
    Lock lock(world.mutex);
    const std::string id = (*body)["playback_id"];
    Playback& p = start_playback(world, id, *body, wav->sample_rate);
    schedule_samples(p, world.now(), wav->samples);
    // The whole recording is already here, so the end is marked at once; no later call announces
    // it as "stream_end" does for a stream.
    p.ended = true;
    return {ok(state_of(world, id, &p, false))};
}

// Start, append and end share this handler. Start opens a playback and already carries the first
// packet, append adds a packet, and end carries no audio and only marks that no more will come.
Routed audio_stream(Service& service, const Call& call) {
    const std::string& action = call.params.at(0);
    const bool end = action == "stream_end";
    if (!end && action != "stream_start" && action != "stream_append")
        return {failure(404, "not_found: /v1/audio/" + action)};
    auto body = end ? control_body(call) : sound_body(call);
    if (!body) return {body_refused(body.error())};
    std::optional<std::vector<int16_t>> packet;
    if (!end) {
        // Decoded before the lock and before any change, so a bad packet with "stream_start" does
        // not end what is playing.
        packet = packet_samples(*body);
        if (!packet) return {failure(400, "voice_audio_invalid")};
    }
    World& world = service.world;
    Lock lock(world.mutex);
    const std::string id = (*body)["playback_id"];
    auto it = world.playbacks.find(id);
    Playback* p = nullptr;
    if (action == "stream_start") {
        // `start_playback` empties the map, so `it` must not be used on this branch.
        p = &start_playback(world, id, *body, kStreamRate);
    } else if (it != world.playbacks.end() && !it->second.stopped) {
        p = &it->second;
    } else {
        // As the page's own player: a playback that is over answers that it stopped.
        return {ok(stopped_state(id))};
    }
    if (end) {
        p->ended = true;
    } else {
        // After "stream_end" the length is final, so a late packet is refused. A repeated end only
        // sets the same mark again.
        if (p->ended) return {failure(400, "voice_audio_invalid")};
        schedule_samples(*p, world.now(), *packet);
    }
    return {ok(state_of(world, id, p, false))};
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
    if (it == world.playbacks.end()) return {ok(stopped_state(id))};
    // `change` runs and builds its answer under the lock, so the reported state is the one it has
    // just made.
    return {ok(change(world, id, it->second, *body))};
}

}  // namespace

Routed audio_stop(Service& service, const Call& call) {
    return change_playback(service, call,
                           [](World& world, const std::string& id, Playback& p, Json&) {
                               // The record stays in the map with its mark, so later state and
                               // volume calls and late packets for this id answer "stopped" until
                               // a new playback clears it.
                               p.stopped = true;
                               return state_of(world, id, &p, false);
                           });
}

Routed audio_volume(Service& service, const Call& call) {
    return change_playback(service, call,
                           [](World& world, const std::string& id, Playback& p, Json& body) {
                               p.volume = clamped_volume(body);
                               return state_of(world, id, &p, false);
                           });
}

}  // namespace standin

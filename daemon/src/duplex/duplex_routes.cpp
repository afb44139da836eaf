#include "duplex/duplex_routes.h"

#include "duplex/duplex_turns.h"
#include "ground/secrets.h"
#include "world/pcm.h"

namespace standin {

namespace {

constexpr size_t kCommandsKept = 512;  // two minutes of acknowledgements and then some
constexpr int kInputRate = 16000;

Answer bad_body(const std::string& what) {
    return failure(400, "body_invalid: " + what);
}

bool is_text(const Json& body, const char* key) {
    return body.contains(key) && body[key].is_string();
}

std::string text_or_empty(const Json& body, const char* key) {
    return is_text(body, key) ? body[key].get<std::string>() : std::string();
}

// The id of the input's screen frame, null when it shows no screen.
Json screen_frame(const Json& frames) {
    if (!frames.is_array()) return nullptr;
    for (const auto& frame : frames)
        if (frame.is_object() && frame.value("source", "") == "screen" && frame.contains("id"))
            return frame["id"];
    return nullptr;
}

bool is_speech_wav(const std::string& base64) {
    auto bytes = from_base64(base64);
    auto wav = bytes ? read_wav(*bytes) : std::nullopt;
    return wav && wav->sample_rate == kInputRate && wav->channels == 1 && !wav->samples.empty();
}

bool is_pcm_packet(const std::string& base64) {
    auto bytes = from_base64(base64);
    return bytes && !bytes->empty() && bytes->size() % 2 == 0;
}

// The dialogue policy's decision about the user's speech during a reply, once per request.
void decide(World& world, DuplexSession& s, const std::string& request_id,
            const DuplexScript* script) {
    if (!script || script->action.empty()) return;
    if (++s.partials[request_id] < script->after_partials || s.decided[request_id]) return;
    DuplexGeneration* g = running_generation(s);
    if (!g) return;
    s.decided[request_id] = true;
    schedule_event(s, DuplexEvent{world.now(), "dialogue_action",
                                  event_text(Json{{"origin", "user"},
                                                  {"action", script->action},
                                                  {"request_id", request_id},
                                                  {"generation_id", g->id}}),
                                  "", request_id});
}

Answer input(World& world, DuplexSession& s, const Json& body, const DuplexScript* script) {
    if (!body.contains("sequence") || !body["sequence"].is_number_unsigned())
        return bad_body("sequence missing or not a count");
    if (!body.contains("final") || !body["final"].is_boolean())
        return bad_body("final missing or not a boolean");
    if (!is_text(body, "request_id")) return bad_body("request_id missing or not a text");
    const uint64_t sequence = body["sequence"].get<uint64_t>();
    if (sequence != s.next_sequence) return failure(409, "duplex_sequence_conflict");
    const std::string request_id = body["request_id"];
    const bool final = body["final"].get<bool>();
    if (final ? !is_speech_wav(text_or_empty(body, "audio"))
              : !is_pcm_packet(text_or_empty(body, "pcm")))
        return failure(400, "voice_audio_invalid");
    s.next_sequence = sequence + 1;
    if (final) {
        const FinalInput turn{request_id, body.value("trainer", Json()),
                              screen_frame(body.value("frames", Json()))};
        take_turn(world, s, DuplexTurn{request_id, plan_reply(world, s.chat_id, turn, script)});
    } else {
        decide(world, s, request_id, script);
    }
    return ok(Json{{"ok", true},
                   {"request_id", request_id},
                   {"accepted_sequence", sequence},
                   {"next_sequence", s.next_sequence}});
}

Answer ack(World& world, DuplexSession& s, const Json& body) {
    if (!is_text(body, "generation_id")) return bad_body("generation_id missing or not a text");
    if (!body.contains("played_samples") || !body["played_samples"].is_number_unsigned())
        return bad_body("played_samples missing or not a count");
    const std::string id = body["generation_id"];
    uint64_t played = body["played_samples"].get<uint64_t>();
    bool completed = false;
    if (DuplexGeneration* g = find_generation(s, id)) {
        played = std::min(played, g->samples);
        // All of it heard, and all of it was sent: nothing more will come for it.
        if (!g->ended && g->done_at <= world.now() && played == g->samples) {
            completed = true;
            complete_generation(world, s, *g);
        }
    }
    return ok(Json{
        {"ok", true}, {"generation_id", id}, {"played_samples", played}, {"completed", completed}});
}

Answer interrupt(World& world, DuplexSession& s, const Json& body) {
    bool interrupted = false;
    if (is_text(body, "generation_id")) {
        DuplexGeneration* g = find_generation(s, body["generation_id"]);
        if (g && !g->ended) {
            const uint64_t played = body.value("played_samples", Json(0)).is_number_unsigned()
                                        ? body["played_samples"].get<uint64_t>()
                                        : 0;
            interrupt_generation(world, s, *g, played);
            interrupted = true;
        }
    }
    if (is_text(body, "request_id")) {
        cancel_request(world, s, body["request_id"]);
        interrupted = true;
    }
    return ok(Json{{"ok", true}, {"interrupted", interrupted}});
}

Answer close(World& world, DuplexSession& s) {
    s.closed = true;
    s.unsent.clear();
    s.queued.clear();
    for (auto& g : s.generations) g.ended = true;
    schedule_event(
        s, DuplexEvent{world.now(), "closed", event_text(Json{{"session_id", s.id}}), "", ""});
    return ok(Json{{"ok", true}, {"closed", true}});
}

Answer act(World& world, DuplexSession& s, const std::string& action, const Json& body,
           const DuplexScript* script) {
    if (s.closed)
        return action == "close" ? ok(Json{{"ok", true}, {"closed", true}})
                                 : failure(409, "duplex_session_closed");
    if (action == "input") return input(world, s, body, script);
    if (action == "ack") return ack(world, s, body);
    if (action == "interrupt") return interrupt(world, s, body);
    if (action == "discard") {
        const std::string id = text_or_empty(body, "request_id");
        s.partials.erase(id);
        return ok(Json{{"ok", true}, {"request_id", id}});
    }
    if (action == "cancel") {
        if (is_text(body, "request_id")) cancel_request(world, s, body["request_id"]);
        return ok(Json{{"ok", true}, {"cancelled", true}});
    }
    if (action == "observe") {
        const Json& frames = body.value("frames", Json::array());
        return ok(Json{{"ok", true},
                       {"session_id", s.id},
                       {"frames_seen", frames.is_array() ? frames.size() : 0}});
    }
    return close(world, s);
}

void remember(DuplexSession& s, const std::string& command_id, const Answer& answer) {
    s.commands[command_id] = DuplexAnswer{answer.status, answer.body};
    s.command_order.push_back(command_id);
    while (s.command_order.size() > kCommandsKept) {
        s.commands.erase(s.command_order.front());
        s.command_order.pop_front();
    }
}

}  // namespace

std::optional<std::string> redeem_duplex_ticket(World& world, const std::string& ticket,
                                                const std::string& chat_id) {
    auto it = world.stream_tickets.find(ticket);
    if (it == world.stream_tickets.end()) return std::nullopt;
    const StreamTicket held = std::move(it->second);
    world.stream_tickets.erase(it);
    const std::string prefix = "duplex:" + chat_id + ":";
    if (held.expires_at <= world.now() || !held.run_id.starts_with(prefix)) return std::nullopt;
    return held.run_id.substr(prefix.size());
}

DuplexSession& open_duplex_session(World& world, const std::string& chat_id,
                                   const std::string& backend, const DuplexScript* script) {
    const std::string id = random_hex(16);
    DuplexSession& s = world.duplex.sessions[id];
    s.id = id;
    s.chat_id = chat_id;
    s.backend = backend;
    if (script) {
        s.dialogue_policy = script->dialogue_policy;
        s.drop_after_events = script->drop_after_events;
    }
    schedule_event(s, DuplexEvent{world.now(), "session",
                                  event_text(Json{{"session_id", id},
                                                  {"chat_id", chat_id},
                                                  {"full_duplex", true},
                                                  {"playback_ack_required", true},
                                                  {"next_sequence", s.next_sequence},
                                                  {"dialogue_policy", s.dialogue_policy},
                                                  {"backend", backend}}),
                                  "", ""});
    if (script && script->closed_after_ms)
        schedule_event(s, DuplexEvent{world.now() + *script->closed_after_ms, "closed",
                                      event_text(Json{{"session_id", id}}), "", ""});
    return s;
}

Answer duplex_control(World& world, const std::string& chat_id, const std::string& action,
                      std::string_view text, const DuplexScripts* scripts) {
    static const char* const kActions[] = {"input",   "ack",    "interrupt", "discard",
                                           "observe", "cancel", "close"};
    if (std::find(std::begin(kActions), std::end(kActions), action) == std::end(kActions))
        return failure(404, "not_found: /v1/chat/chats/" + chat_id + "/omni/duplex/" + action);
    const Json body = Json::parse(text, nullptr, false);
    if (!body.is_object()) return bad_body("not a JSON object");
    if (!is_text(body, "session_id")) return bad_body("session_id missing or not a text");
    if (!is_text(body, "command_id")) return bad_body("command_id missing or not a text");
    if (!world.chats.contains(chat_id)) return failure(404, "chat_not_found: " + chat_id);
    auto it = world.duplex.sessions.find(body["session_id"]);
    if (it == world.duplex.sessions.end() || it->second.chat_id != chat_id)
        return failure(404, "duplex_session_not_found");
    DuplexSession& s = it->second;
    const std::string command_id = body["command_id"];
    if (auto done = s.commands.find(command_id); done != s.commands.end())
        return Answer{done->second.status, done->second.body};
    Answer answer = act(world, s, action, body, duplex_script_for(scripts, chat_id));
    remember(s, command_id, answer);
    return answer;
}

Routed omni_duplex_control(Service& service, const Call& call) {
    World& world = service.world;
    Lock lock(world.mutex);
    return {duplex_control(world, call.params.at(0), call.params.at(1), call.body,
                           call.duplex_scripts.get())};
}

}  // namespace standin

/*
 * Turns a final input into events with due times in the session's `unsent` list, and writes the
 * turn into the chat and the reply store at once, before those events fall due. Turns wait in
 * `queued`, and next_turn begins them while no generation is left un-ended; completing,
 * interrupting or cancelling ends by calling it. An interruption reads from the events still
 * unsent how far the generation had got, then forgets the turn, shortens it or leaves it whole.
 * All of this state belongs to the world and its session, so callers hold the world's lock
 * throughout.
 */
#include "duplex/duplex_turns.h"

#include <algorithm>

#include "duplex/duplex_replies.h"
#include "ground/secrets.h"
#include "routes/work_routes.h"
#include "world/pcm.h"
#include "world/runs.h"
#include "world/voiced_sound.h"

namespace standin {

namespace {

constexpr uint64_t kBoundaryEvery = kReplyRate;  // a phrase may end every second
constexpr size_t kRepliesKept = 100;
constexpr const char* kTranscript = "Голосовое сообщение";
constexpr const char* kModel = "yuvo_omni";

Json reply_audio(const std::string& assistant_id, const Pcm& pcm) {
    return Json{{"message_id", assistant_id},
                {"sha256", sha256_hex(write_wav(pcm))},
                {"format", "wav"},
                {"sample_rate", pcm.sample_rate},
                {"channels", pcm.channels},
                {"total_samples", pcm.samples.size()}};
}

// Keeps the newest replies by order of storing. forget_turn and an interruption erase from
// `replies` but leave the id in `reply_order`, so fewer than kRepliesKept may be held; erasing
// such an id again here does nothing.
void store_reply(World& world, const std::string& chat_id, const std::string& assistant_id,
                 Pcm pcm) {
    Duplex& duplex = world.duplex;
    duplex.replies[assistant_id] = StoredReply{chat_id, std::move(pcm)};
    duplex.reply_order.push_back(assistant_id);
    while (duplex.reply_order.size() > kRepliesKept) {
        duplex.replies.erase(duplex.reply_order.front());
        duplex.reply_order.pop_front();
    }
}

// The pointer leads into the chat's own record, so writing through it changes the chat. Null when
// the chat or the message is gone.
Json* find_message(World& world, const std::string& chat_id, const std::string& id) {
    auto chat = world.chats.find(chat_id);
    if (chat == world.chats.end()) return nullptr;
    for (auto& m : chat->second.messages)
        if (m.value("id", "") == id) return &m;
    return nullptr;
}

// The turn goes into the chat as it is said: the user's words, then the spoken reply.
void record_turn(World& world, const std::string& chat_id, const DuplexGeneration& g,
                 const std::string& text, uint64_t at) {
    auto chat = world.chats.find(chat_id);
    if (chat == world.chats.end()) return;
    chat->second.messages.push_back(message_record(g.user_message_id, "user", kTranscript, at));
    Json reply = message_record(g.assistant_id, "assistant", text, at);
    reply["response_meta"] = Json{{"model", kModel}, {"has_omni_audio", true}};
    chat->second.messages.push_back(std::move(reply));
    chat->second.updated_at = at;
}

// Undoes record_turn and store_reply. Both messages go, the user's as well, since they were
// recorded before anything of the turn was sent.
void forget_turn(World& world, const std::string& chat_id, const DuplexGeneration& g) {
    auto chat = world.chats.find(chat_id);
    if (chat != world.chats.end())
        std::erase_if(chat->second.messages, [&](const Json& m) {
            const std::string id = m.value("id", "");
            return id == g.user_message_id || id == g.assistant_id;
        });
    world.duplex.replies.erase(g.assistant_id);
}

void add(DuplexSession& s, uint64_t at, const char* type, const Json& data,
         const std::string& generation_id, const std::string& request_id) {
    schedule_event(s, DuplexEvent{at, type, event_text(data), generation_id, request_id});
}

// Speech, boundaries, the end and the commit of a generation, from `start`. Answers when its
// speech is all sent.
uint64_t schedule_speech(DuplexSession& s, const DuplexGeneration& g, const Pcm& pcm,
                         const DuplexReply& reply, uint64_t start) {
    const bool adaptive = s.dialogue_policy == 1;
    uint64_t at = start;
    uint64_t sequence = 0;
    uint64_t boundary = kBoundaryEvery;
    for (size_t offset = 0; offset < pcm.samples.size(); offset += kChunkSamples, ++sequence) {
        const size_t count = std::min(kChunkSamples, pcm.samples.size() - offset);
        // Paced, packet 3 is sent at start + 300 ms though its sound begins 600 ms into the
        // speech, so the listener builds up a reserve. In a burst every packet is due at `start`,
        // and their order rests on schedule_event keeping ties as added.
        at = reply.burst ? start : start + sequence * kChunkEveryMs;
        add(s, at, "audio_chunk",
            Json{{"generation_id", g.id},
                 {"request_id", g.request_id},
                 {"sequence", sequence},
                 {"sample_offset", offset},
                 {"format", "pcm_s16le"},
                 {"sample_rate", kReplyRate},
                 {"channels", 1},
                 {"data", to_base64(bytes_of(pcm.samples.data() + offset, count))}},
            g.id, g.request_id);
        // A boundary follows the packet that completes its second: at 24 kHz the one at sample
        // 24000 comes after the fifth packet (19200 + 4800). One that would fall on the very end
        // of the speech is left out, as speech_done marks that.
        for (; adaptive && boundary <= offset + count && boundary < pcm.samples.size();
             boundary += kBoundaryEvery)
            add(s, at, "phrase_boundary", Json{{"generation_id", g.id}, {"sample_end", boundary}},
                g.id, g.request_id);
    }
    add(s, at, "speech_done",
        Json{{"generation_id", g.id}, {"samples", pcm.samples.size()}, {"chunks", sequence}}, g.id,
        g.request_id);
    // The time the last packet is sent, not when it has been heard: five paced packets give start
    // + 400. Without samples it is `start`, and speech_done reports 0 chunks.
    return at;
}

Json committed(const std::string& chat_id, const DuplexGeneration& g, const std::string& text) {
    return Json{{"chat_id", chat_id},
                {"request_id", g.request_id},
                {"generation_id", g.id},
                {"assistant_id", g.assistant_id},
                {"message_id", g.user_message_id},
                {"transcript", kTranscript},
                {"text", text}};
}

// Schedules the whole turn from `t`.
void begin_turn(World& world, DuplexSession& s, const DuplexTurn& turn, uint64_t t) {
    // A rejected or failed turn returns before a generation is made, so nothing of it enters the
    // chat and next_turn goes straight on to the next queued turn.
    const DuplexReply& r = turn.reply;
    const std::string& rid = turn.request_id;
    if (r.reject_input) {
        add(s, t, "input_rejected", Json{{"request_id", rid}}, "", rid);
        return;
    }
    // Progress while the answer is thought over, spread over the wait.
    const size_t phases = r.phases.size();
    for (size_t i = 0; i < phases; ++i) {
        Json phase = r.phases[i];
        if (!phase.contains("request_id")) phase["request_id"] = rid;
        // With a delay of 900 ms and three phases they fall at t, t + 300 and t + 600. The empty
        // generation id marks them as the request's own, which is how cancel_request finds them.
        add(s, t + r.first_chunk_delay_ms * i / phases, "phase", phase, "", rid);
    }
    const uint64_t start = t + r.first_chunk_delay_ms;
    if (!r.error.empty()) {
        add(s, start, "error", Json{{"error", r.error}}, "", rid);
        return;
    }
    if (!r.turn_error.empty()) {
        add(s, start, "turn_error", Json{{"request_id", rid}, {"error", r.turn_error}}, "", rid);
        return;
    }

    DuplexGeneration g;
    g.id = random_hex(16);
    g.request_id = rid;
    g.assistant_id = world.new_id("m_");
    g.user_message_id = world.new_id("m_");
    // Multiplied before it is divided, so parts of a second survive: 1500 ms at 24 kHz is 36000
    // samples.
    Pcm pcm{kReplyRate, 1, voiced_sound(r.reply_ms * kReplyRate / 1000, s.generations.size())};
    g.samples = pcm.samples.size();

    Json started{
        {"generation_id", g.id}, {"request_id", rid}, {"progress", false}, {"text", r.text}};
    if (r.trainer.is_object()) started["trainer"] = r.trainer;
    if (r.pointers.is_array()) started["pointers"] = r.pointers;
    // Events due at `start` go out in the order added here, so speech_started must come before
    // input_consumed and the first packet. Its presence among the unsent events later tells an
    // interruption that no speech was sent.
    add(s, start, "speech_started", started, g.id, rid);
    // Consumed once its answer begins: the page waits ("waiting") until then.
    add(s, start, "input_consumed", Json{{"request_id", rid}}, g.id, rid);
    g.done_at = schedule_speech(s, g, pcm, r, start);

    Json commit = committed(s.chat_id, g, r.text);
    commit["audio"] = reply_audio(g.assistant_id, pcm);
    if (r.web.is_array()) commit["web"] = Json{{"sources", r.web}};
    if (r.actions.is_array()) commit["actions"] = r.actions;
    if (r.trainer.is_object()) commit["trainer"] = r.trainer;
    add(s, g.done_at, "turn_committed", commit, g.id, rid);

    // Stored now but dated `start`, which may still lie ahead; an interruption before then takes
    // it out again.
    record_turn(world, s.chat_id, g, r.text, start);
    // Moved away only here, after the packets and the commit's hash have been made from the
    // samples.
    store_reply(world, s.chat_id, g.assistant_id, std::move(pcm));
    s.generations.push_back(std::move(g));
}

// Starts queued turns while no generation runs.
void next_turn(World& world, DuplexSession& s) {
    // A loop rather than a single step, because a turn that ends in a refusal or an error leaves
    // no generation running. The first turn that does speak stops it.
    while (!s.closed && !s.queued.empty() && !running_generation(s)) {
        DuplexTurn turn = std::move(s.queued.front());
        s.queued.pop_front();
        begin_turn(world, s, turn, world.now());
    }
}

// Takes the unsent events of a generation back; tells which types were among them.
std::vector<std::string> take_back(DuplexSession& s, const std::string& generation_id) {
    std::vector<std::string> types;
    std::erase_if(s.unsent, [&](const DuplexEvent& e) {
        if (e.generation_id != generation_id) return false;
        types.push_back(e.type);
        return true;
    });
    return types;
}

bool holds(const std::vector<std::string>& types, std::string_view type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

std::string event_text(const Json& data) {
    // Compact output escapes line breaks inside strings, so the text fits on one "data:" line.
    // Invalid UTF-8 is replaced instead of throwing.
    return data.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void schedule_event(DuplexSession& s, DuplexEvent event) {
    // Finds the first event due strictly later: a new event at 200 among 100, 200, 300 lands just
    // before 300.
    auto at = std::upper_bound(s.unsent.begin(), s.unsent.end(), event.at,
                               [](uint64_t t, const DuplexEvent& e) { return t < e.at; });
    s.unsent.insert(at, std::move(event));
    s.bell->ring();
}

DuplexReply plan_reply(World& world, const std::string& chat_id, const FinalInput& input,
                       const DuplexScript* script) {
    // Counted per chat in the world, not per session, so a call opened later in the same chat
    // carries on through the script.
    const uint64_t n = world.duplex.final_inputs[chat_id]++;
    DuplexReply reply;
    if (script && !script->replies.empty()) {
        apply_reply_keys(reply, script->defaults);
        // The entry comes second so that its keys win over the defaults. The list repeats: with
        // three replies the fifth input has n = 4 and gets replies[1].
        apply_reply_keys(reply, script->replies[n % script->replies.size()]);
    } else {
        reply = default_reply(n, !input.frame.is_null(), input.grant.is_object());
        if (script) apply_reply_keys(reply, script->defaults);
    }
    reply.trainer = with_turn_values(reply.trainer, input.grant, input.frame);
    reply.pointers = with_turn_values(reply.pointers, input.grant, input.frame);
    if (reply.trainer.is_object() && !reply.trainer.contains("id"))
        reply.trainer["id"] = random_hex(16);
    return reply;
}

// Even an idle session's turn passes through the queue, which keeps turns in order of arrival.
void take_turn(World& world, DuplexSession& s, DuplexTurn turn) {
    s.queued.push_back(std::move(turn));
    next_turn(world, s);
}

DuplexGeneration* find_generation(DuplexSession& s, const std::string& id) {
    for (auto& g : s.generations)
        if (g.id == id) return &g;
    return nullptr;
}

DuplexGeneration* running_generation(DuplexSession& s) {
    for (auto& g : s.generations)
        if (!g.ended) return &g;
    return nullptr;
}

// `ended` is set first, or next_turn would still see this generation running and start nothing.
void complete_generation(World& world, DuplexSession& s, DuplexGeneration& g) {
    g.ended = true;
    next_turn(world, s);
}

// Three cases: speech not begun, the turn is forgotten; begun but not committed, a shortened
// commit replaces the one taken back; already committed, chat and stored audio stay whole.
void interrupt_generation(World& world, DuplexSession& s, DuplexGeneration& g, uint64_t played) {
    if (g.ended) return;
    g.ended = true;
    const auto types = take_back(s, g.id);
    if (holds(types, "speech_started")) {
        // Nothing of it was ever heard: as if it had never been.
        forget_turn(world, s.chat_id, g);
    } else if (holds(types, "turn_committed")) {
        // What was heard is the turn.
        const uint64_t heard = std::min(played, g.samples);
        // A generation keeps no text of its own, so the text is filled in from the chat's record
        // and stays empty if that is gone.
        Json commit = committed(s.chat_id, g, "");
        commit["interrupted"] = true;
        commit["played_samples"] = heard;
        if (Json* reply = find_message(world, s.chat_id, g.assistant_id)) {
            commit["text"] = reply->value("content", "");
            (*reply)["lifecycle_status"] = "interrupted";
        }
        // The audio may already have been pushed out by newer replies; the commit then carries
        // none.
        auto stored = world.duplex.replies.find(g.assistant_id);
        if (stored != world.duplex.replies.end() && heard > 0) {
            // Cut before reply_audio, so that hash and sample count describe the shortened sound:
            // 10000 played of 36000 leaves 10000. `heard` is capped at the full length, as resize
            // would otherwise append silence.
            stored->second.pcm.samples.resize(heard);
            commit["audio"] = reply_audio(g.assistant_id, stored->second.pcm);
        } else if (stored != world.duplex.replies.end()) {
            world.duplex.replies.erase(stored);
            if (Json* reply = find_message(world, s.chat_id, g.assistant_id))
                (*reply)["response_meta"]["has_omni_audio"] = false;
        }
        // Must follow take_back, which would remove this commit too, since it bears the same
        // generation id.
        add(s, world.now(), "turn_committed", commit, g.id, g.request_id);
    }
    next_turn(world, s);
}

void cancel_request(World& world, DuplexSession& s, const std::string& request_id) {
    // Queued turns go first; otherwise the next_turn inside interrupt_generation could start the
    // very request being cancelled.
    std::erase_if(s.queued, [&](const DuplexTurn& t) { return t.request_id == request_id; });
    // Its progress and refusals first; a generation's own events go with the generation.
    std::erase_if(s.unsent, [&](const DuplexEvent& e) {
        return e.generation_id.empty() && e.request_id == request_id;
    });
    for (auto& g : s.generations)
        if (!g.ended && g.request_id == request_id) interrupt_generation(world, s, g, 0);
    next_turn(world, s);
}

}  // namespace standin

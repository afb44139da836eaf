/*
 * Answers the voice side of a chat: fixed replies to voice turns, tickets for the voice streams,
 * transcription, and recorded replies as WAV or in pages. Bodies are parsed and checked before the
 * world's lock is taken, and the chat is looked up under it. Stream tickets share the map used for
 * runs, with a composed name in place of the run id, so a ticket for one stream does not open
 * another.
 */
#include "routes/voice_routes.h"

#include "ground/secrets.h"
#include "http/endpoint.h"
#include "http/strict_body.h"
#include "routes/stream_tickets.h"
#include "routes/work_routes.h"
#include "world/pcm.h"

namespace standin {

namespace {

// At the 16000 Hz demanded by voice_transcribe this is 0.15 seconds.
constexpr size_t kMinDictationSamples = 2400;
constexpr size_t kPageChars = 100000;  // of Base64, so 75,000 bytes of samples
// 100000 / 4 * 3 is 75000 bytes, or 37500 samples of two bytes each. The byte count divides by
// three, so a full page fills its 100000 characters without padding.
constexpr size_t kPageSamples = kPageChars / 4 * 3 / 2;
constexpr const char* kDefaultTranscript = "Напомни мне завтра позвонить в сервис.";

// A JSON object with at least these keys, whatever else it holds: the turn bodies carry
// values of any type (frames, live) that the strict reader has no field for.
yuvo::Result<Json> object_with(std::string_view body, std::initializer_list<const char*> keys) {
    // The false turns off exceptions: broken JSON gives a discarded value, which is not an object,
    // so it gets the same refusal as a valid array or number.
    Json value = Json::parse(body, nullptr, false);
    if (!value.is_object()) return yuvo::fail("body_invalid: not a JSON object");
    for (const char* key : keys)
        if (!value.contains(key))
            return yuvo::fail(std::string("body_invalid: ") + key + " missing");
    return value;
}

// The body's checks, then the chat, then `answer` under the world's lock.
template <class F>
Routed for_chat(Service& service, const Call& call, std::initializer_list<const char*> keys,
                F&& answer) {
    // Parsing needs nothing from the world, so it is done before the lock, and a bad body is
    // reported ahead of an unknown chat.
    auto body = object_with(call.body, keys);
    if (!body) return {body_refused(body.error())};
    World& world = service.world;
    Lock lock(world.mutex);
    const std::string& chat_id = call.params.at(0);
    auto chat = world.chats.find(chat_id);
    if (chat == world.chats.end()) return {failure(404, "chat_not_found: " + chat_id)};
    // The callback gets references into the world, valid while the lock is held. It should build
    // its reply from them and not keep them.
    return {answer(world, chat->second, *body)};
}

uint64_t ticket_ttl(const Call& call) {
    return call.ticket_ttl_ms ? static_cast<uint64_t>(*call.ticket_ttl_ms) : kTicketTtlMs;
}

}  // namespace

// The audio must be present but is not read: the transcript and the text are fixed, and nothing is
// added to the chat. Just the request id and a new message id differ between replies.
Routed omni_voice(Service& service, const Call& call) {
    return for_chat(service, call, {"request_id", "audio"}, [](World& world, Chat&, Json& body) {
        return ok(Json{{"request_id", body["request_id"]},
                       {"message_id", world.new_id("msg")},
                       {"transcript", kDefaultTranscript},
                       {"text", "Хорошо, напомню завтра утром."},
                       {"audio", nullptr}});
    });
}

Routed omni_stream_ticket(Service& service, const Call& call) {
    return for_chat(service, call, {"request_id", "audio", "live", "visual_session_id", "frames"},
                    [&](World& world, Chat& chat, Json& body) {
                        // The "omni:" name takes the place of a run id, and redeem_ticket compares
                        // it as plain text. For chat c1 the ticket is good for "omni:c1" and
                        // nothing else.
                        const std::string ticket =
                            issue_ticket(world, "omni:" + chat.id, "", ticket_ttl(call));
                        return ok(Json{{"request_id", body["request_id"]},
                                       {"url", std::string(kOrigin) + "/v1/chat/chats/" + chat.id +
                                                   "/omni/stream?ticket=" + ticket}});
                    });
}

Routed omni_cancel(Service& service, const Call& call) {
    return for_chat(service, call, {"request_id"}, [](World&, Chat&, Json& body) {
        return ok(Json{{"request_id", body["request_id"]}, {"cancelled", true}});
    });
}

Routed omni_observe(Service& service, const Call& call) {
    return for_chat(service, call, {"request_id", "session_id", "frames", "reset"},
                    [](World&, Chat&, Json& body) {
                        // A value that is not an array is counted as 0 frames and not refused.
                        const Json& frames = body["frames"];
                        return ok(Json{{"session_id", body["session_id"]},
                                       {"frames_seen", frames.is_array() ? frames.size() : 0},
                                       {"reset", body["reset"]}});
                    });
}

// The backend is part of the ticket's name, so one issued as "duplex:c1:teacher" cannot be
// redeemed for "omni". That is also why the value is checked against the two known names first.
Routed omni_duplex_ticket(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"backend", Field::Text}});
    if (!body) return {body_refused(body.error())};
    const std::string backend = (*body)["backend"];
    if (backend != "omni" && backend != "teacher")
        return {failure(400, "duplex_backend_invalid: " + backend)};
    World& world = service.world;
    Lock lock(world.mutex);
    const std::string& chat_id = call.params.at(0);
    if (!world.chats.contains(chat_id)) return {failure(404, "chat_not_found: " + chat_id)};
    const std::string ticket =
        issue_ticket(world, "duplex:" + chat_id + ":" + backend, "", ticket_ttl(call));
    return {ok(Json{{"url", std::string(kOrigin) + "/v1/chat/chats/" + chat_id +
                                "/omni/duplex/stream?ticket=" + ticket}})};
}

Routed voice_transcribe(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"audio", Field::Text}});
    if (!body) return {body_refused(body.error())};
    // Bad Base64 and an unreadable WAV both end as an empty optional, so they share one 400 with a
    // wrong rate, stereo sound or too short a clip.
    auto bytes = from_base64((*body)["audio"].get_ref<const std::string&>());
    auto wav = bytes ? read_wav(*bytes) : std::nullopt;
    if (!wav || wav->sample_rate != 16000 || wav->channels != 1 ||
        wav->samples.size() < kMinDictationSamples)
        return {failure(400, "voice_audio_invalid")};
    World& world = service.world;
    Lock lock(world.mutex);
    const auto& scripted = call.transcripts;
    // Scripted transcripts are handed out in order, one per accepted request, with one counter for
    // the whole world and not per chat. With two scripted, the third request gets the default. A
    // refused recording does not use one up.
    if (world.transcripts_used < scripted.size())
        return {ok(Json{{"text", scripted[world.transcripts_used++]}})};
    return {ok(Json{{"text", kDefaultTranscript}})};
}

Routed omni_audio(Service& service, const Call& call) {
    World& world = service.world;
    Lock lock(world.mutex);
    const std::string& chat_id = call.params.at(0);
    const std::string& message_id = call.params.at(1);
    auto chat = world.chats.find(chat_id);
    if (chat == world.chats.end()) return {failure(404, "chat_not_found: " + chat_id)};
    bool spoken = false;
    // The message has to be in this chat and be flagged as having audio; a missing id or flag
    // counts as a mismatch.
    for (const auto& m : chat->second.messages)
        spoken = spoken || (m.value("id", "") == message_id && m.contains("response_meta") &&
                            m["response_meta"].value("has_omni_audio", false));
    if (!spoken) return {failure(404, "omni_audio_not_found: " + message_id)};

    // A call's reply as it was heard; the seeded ones share one generated recording.
    auto stored = world.duplex.replies.find(message_id);
    // A stored reply is used when it belongs to this chat; otherwise the shared recording stands
    // in.
    const Pcm& reply = stored != world.duplex.replies.end() && stored->second.chat_id == chat_id
                           ? stored->second.pcm
                           : seeded_reply();
    // The hash covers the whole WAV with its header, even when the reply carries just a page of
    // raw samples, so it cannot be used to check a single page.
    const std::string wav = write_wav(reply);
    Json audio{{"message_id", message_id},
               {"sha256", sha256_hex(wav)},
               {"format", "wav"},
               {"sample_rate", reply.sample_rate},
               {"channels", reply.channels},
               {"total_samples", reply.samples.size()}};
    auto offset_text = call.query.find("offset");
    if (offset_text == call.query.end()) {
        audio["data"] = to_base64(wav);
        return {ok(Json{{"audio", std::move(audio)}})};
    }
    size_t offset = 0;
    try {
        // Throws when the text does not start with a number or the number is too large, and both
        // become a 400.
        offset = std::stoull(offset_text->second);
    } catch (const std::exception&) {
        return {failure(400, "offset_invalid")};
    }
    // An offset equal to the length is let through and gives an empty page. Anything beyond must
    // stop here, or the unsigned subtraction below would wrap.
    if (offset > reply.samples.size()) return {failure(416, "offset_out_of_range")};
    // With 80000 samples the pages start at 0, 37500 and 75000. The last holds 5000 samples and
    // has a null next_offset, which tells the caller to stop.
    const size_t count = std::min(kPageSamples, reply.samples.size() - offset);
    const size_t next = offset + count;
    Json chunk{{"format", "pcm_s16le"},
               {"sample_rate", reply.sample_rate},
               {"channels", reply.channels},
               {"data", to_base64(bytes_of(reply.samples.data() + offset, count))},
               {"sequence", offset / kPageSamples},
               {"sample_offset", offset},
               {"next_offset", next < reply.samples.size() ? Json(next) : Json(nullptr)}};
    return {ok(Json{{"audio", std::move(audio)}, {"chunk", std::move(chunk)}})};
}

}  // namespace standin

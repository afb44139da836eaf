// A call's voice session in the stand-in on a clock of the test's own: a whole call (its
// replies, acknowledgements, interruptions and the end) runs in an instant, and every event is
// checked at its exact millisecond.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "duplex/duplex_routes.h"
#include "duplex/duplex_stream.h"
#include "duplex/duplex_turns.h"
#include "ground/secrets.h"
#include "http/control.h"
#include "routes/work_routes.h"
#include "world/pcm.h"

namespace standin_test {
namespace {

using namespace standin;
using Json = yuvo::Json;

// Added to every time in the tests and taken off again by FakeReader, so expected times read from
// 0: an event at clock kStart + 400 is recorded as 400.
constexpr uint64_t kStart = 1'765'650'000'000;
constexpr const char* kChat = "c1";

// One server-sent event as the client got it: the clock's reading when it was written, the name
// from its event line and the parsed JSON of its data line.
struct Event {
    uint64_t at;  // since the start
    std::string type;
    Json data;
};

// Takes every wait at once by moving the clock to its end, or to the time of a scripted action
// before it; leaves at `leave_at`.
class FakeReader : public StreamReader {
  public:
    // `clock` is the fixture's own `now`, held by reference: moving it here is what makes time
    // pass for the session. `leave_at` is absolute, unlike the keys of `actions`.
    FakeReader(uint64_t& clock, uint64_t leave_at) : clock_(clock), leave_at_(leave_at) {}

    std::vector<Event> events;
    // Ordered by key, so begin() is the next one due. A key holds one action: two meant for the
    // same millisecond need one function or two different times.
    std::map<uint64_t, std::function<void()>> actions;  // by time since the start

    // One call may carry several events, each ended by a blank line. Both prefixes are skipped by
    // length: in "event: session\ndata: {}" the newline is at 14, the type is the 7 characters
    // from 7, and the JSON starts at 21.
    bool write(std::string_view text) override {
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find("\n\n", at);
            const std::string_view block = text.substr(at, end - at);
            at = end + 2;
            // A block that starts with a colon is a comment in an event stream and has neither an
            // event name nor data to cut out.
            if (block.starts_with(":")) continue;
            const size_t line = block.find('\n');
            events.push_back({clock_ - kStart, std::string(block.substr(7, line - 7)),
                              Json::parse(block.substr(line + 7))});
        }
        // Writing never fails here, so this reader leaves only through wait_until.
        return true;
    }
    // True may come before `at`, when an action was run, so the caller has to look at the session
    // again. With a wait to 400 and an action at 100, the clock stops at 100. An action due
    // exactly at `at` runs on the next wait, after the session's own work for that millisecond.
    bool wait_until(uint64_t at) override {
        auto action = actions.begin();
        if (action != actions.end() && kStart + action->first < at) {
            clock_ = kStart + action->first;
            // Moved out before the erase, which destroys the map's entry, and erased before the
            // call, so that it runs once.
            auto act = std::move(action->second);
            actions.erase(action);
            act();
            return true;
        }
        // Checked after the actions, so one due earlier still runs even if the session asks for a
        // wait beyond the end. The clock is not moved on leaving: it stays at the last moment
        // reached.
        if (at >= leave_at_) return false;
        clock_ = at;
        return true;
    }

  private:
    uint64_t& clock_;
    uint64_t leave_at_;
};

std::vector<std::string> types(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.type);
    return out;
}

// Keeps the order of the stream, so index 0 is the first event of that type, whatever came
// between.
std::vector<Event> of_type(const std::vector<Event>& events, const std::string& type) {
    std::vector<Event> out;
    for (const auto& e : events)
        if (e.type == type) out.push_back(e);
    return out;
}

// 4,000 mono samples at 16 kHz are 250 ms of one constant value, enough to be accepted as a
// recording.
std::string speech_wav() {
    return to_base64(write_wav(Pcm{16000, 1, std::vector<int16_t>(4000, 300)}));
}

// The tests work in one order: script() if the replies are to differ from the defaults, then
// open(), whose result goes into `session`, then follow(), with say() and control() called from
// its actions.
class DuplexSessionTest : public ::testing::Test {
  protected:
    DuplexSessionTest() {
        init_secrets();
        // The world reads the same variable that FakeReader moves, so an input sent by an action
        // and the events that answer it are timed by one clock.
        world.now = [this] { return now; };
        world.chats[kChat] = Chat{.id = kChat, .title = "Звонок"};
    }

    // Goes through parse_control, so a test's script meets the same checks as one sent as control
    // text. ASSERT_TRUE returns from this helper alone: the test itself goes on after a refused
    // script.
    void script(const Json& scripts) {
        auto parsed = parse_control(Json{{"duplex_scripts", scripts}}.dump());
        ASSERT_TRUE(parsed) << parsed.error();
        scripts_ = parsed->duplex_scripts;
    }

    // The script is chosen here, so script() has to come first. The id is copied out while the
    // lock is still held.
    std::string open(const std::string& backend = "omni") {
        std::lock_guard lock(world.mutex);
        return open_duplex_session(world, kChat, backend, duplex_script_for(scripts_.get(), kChat))
            .id;
    }

    // Takes world.mutex itself, so no caller may hold it. Actions call this from inside
    // wait_until, which relies on the session's follower not holding the mutex while it waits.
    Answer control(const std::string& action, Json body) {
        std::lock_guard lock(world.mutex);
        body["session_id"] = session;
        // A fresh id makes each call a command of its own. A test that wants a repeat passes the
        // id itself and gets the first answer again.
        if (!body.contains("command_id")) body["command_id"] = random_hex(16);
        return duplex_control(world, kChat, action, body.dump(), scripts_.get());
    }

    // Sends a whole question as one final input. `extra` adds fields such as frames or a fixed
    // command id, but the four set here replace any of the same name.
    Answer say(uint64_t sequence, const std::string& request_id, Json extra = Json::object()) {
        extra["request_id"] = request_id;
        extra["final"] = true;
        extra["audio"] = speech_wav();
        extra["sequence"] = sequence;
        return control("input", extra);
    }

    // Follows the session until `leave_at`, running `actions` at their times.
    std::vector<Event> follow(uint64_t leave_at,
                              std::map<uint64_t, std::function<void()>> actions = {}) {
        // Returns when the stream ends or the reader leaves. `now` keeps the time reached, so a
        // control() call made afterwards happens then and not at the start.
        FakeReader reader(now, kStart + leave_at);
        reader.actions = std::move(actions);
        follow_duplex(world, session, reader);
        return reader.events;
    }

    uint64_t now = kStart;
    World world;
    std::string session;
    // Null until script() is called, and then the replies are the built-in ones. Both open() and
    // control() pass it on.
    std::shared_ptr<const DuplexScripts> scripts_;
};

TEST_F(DuplexSessionTest, AFinalInputGetsItsReplyInPacketsAndItsCommit) {
    session = open("teacher");
    Answer answer;
    auto events = follow(5000, {{100, [&] { answer = say(0, std::string(32, 'a')); }}});
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["accepted_sequence"], 0);
    EXPECT_EQ(answer.body["next_sequence"], 1);

    // 15 is the whole stream: three events before the audio, ten packets and two after them. A
    // shorter one stops the test here, before the lines below index into it.
    ASSERT_GE(events.size(), 15u) << ::testing::PrintToString(types(events));
    const Json& hello = events[0].data;
    EXPECT_EQ(events[0].type, "session");
    EXPECT_EQ(hello["session_id"], session);
    EXPECT_TRUE(std::all_of(session.begin(), session.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }));
    EXPECT_EQ(session.size(), 32u);
    EXPECT_EQ(hello["full_duplex"], true);
    EXPECT_EQ(hello["playback_ack_required"], true);
    EXPECT_EQ(hello["next_sequence"], 0);
    EXPECT_EQ(hello["dialogue_policy"], 0);
    EXPECT_EQ(hello["backend"], "teacher");

    // A 2 s reply after 300 ms of thought: ten packets of 0.2 s, made twice as fast as heard.
    std::vector<std::string> expected{"session", "speech_started", "input_consumed"};
    for (int i = 0; i < 10; ++i) expected.push_back("audio_chunk");
    expected.push_back("speech_done");
    expected.push_back("turn_committed");
    EXPECT_EQ(types(events), expected);
    const std::string generation = events[1].data["generation_id"];
    // The input came at 100 ms and the thought takes 300 ms.
    EXPECT_EQ(events[1].at, 400u);
    EXPECT_EQ(events[1].data["request_id"], std::string(32, 'a'));
    const auto chunks = of_type(events, "audio_chunk");
    std::string heard;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const Json& c = chunks[i].data;
        // Each packet leaves 100 ms after the one before, the last at 1300 ms, though each holds
        // 200 ms of sound: 4,800 samples at 24 kHz.
        EXPECT_EQ(chunks[i].at, 400 + 100 * i);
        EXPECT_EQ(c["generation_id"], generation);
        EXPECT_EQ(c["sequence"], i);
        EXPECT_EQ(c["sample_offset"], 4800 * i);
        EXPECT_EQ(c["format"], "pcm_s16le");
        EXPECT_EQ(c["sample_rate"], 24000);
        EXPECT_EQ(c["channels"], 1);
        heard += *from_base64(c["data"].get<std::string>());
    }
    // 2 s at 24 kHz are 48,000 samples of two bytes each.
    EXPECT_EQ(heard.size(), 96000u);
    // Voiced, not silence.
    size_t loud = 0;
    for (int16_t s : samples_of(heard)) loud += std::abs(s) > 3000;
    // More than a tenth of the samples must be loud. The rest may be quiet, as a wave also passes
    // through zero.
    EXPECT_GT(loud, 48000u / 10);
    const Json done = of_type(events, "speech_done").at(0).data;
    EXPECT_EQ(done["samples"], 48000);
    EXPECT_EQ(done["chunks"], 10);
    const Json& commit = events.back().data;
    EXPECT_EQ(commit["generation_id"], generation);
    EXPECT_EQ(commit["chat_id"], kChat);
    // The hash is taken over a WAV rebuilt from the packets, so it matches only if the committed
    // recording is, sample for sample, what was sent.
    EXPECT_EQ(commit["audio"]["sha256"], sha256_hex(write_wav(Pcm{24000, 1, samples_of(heard)})));
    // The reply is in the chat, and its recording is kept for replaying it.
    const std::string assistant = commit["assistant_id"];
    EXPECT_EQ(world.chats[kChat].messages.back()["id"], assistant);
    EXPECT_EQ(world.duplex.replies.at(assistant).pcm.samples, samples_of(heard));
}

TEST_F(DuplexSessionTest, InputsAreCheckedAndARepeatedCommandGetsItsFirstAnswer) {
    session = open();
    const std::string id(32, 'b');
    // `session_id` is a field of its own because one case names a session that does not exist. An
    // empty `detail` means that only the status is checked.
    struct Case {
        const char* name;
        Json body;
        std::string session_id;
        int status;
        std::string detail;
    };
    // The session expects sequence 0 throughout: a refused input does not use up its number, which
    // is why the say(0, ...) further down is still accepted. In the odd partial, four base64
    // characters carry three bytes, which is no whole number of 16-bit samples.
    const std::vector<Case> cases{
        {"another session", Json{{"request_id", id}, {"final", true}, {"sequence", 0}},
         std::string(32, '0'), 404, "duplex_session_not_found"},
        {"a sequence ahead",
         Json{{"request_id", id}, {"final", true}, {"sequence", 1}, {"audio", speech_wav()}},
         session, 409, "duplex_sequence_conflict"},
        {"no WAV",
         Json{{"request_id", id}, {"final", true}, {"sequence", 0}, {"audio", "UklGRg=="}}, session,
         400, "voice_audio_invalid"},
        {"odd partial",
         Json{{"request_id", id}, {"final", false}, {"sequence", 0}, {"pcm", "AAAA"}}, session, 400,
         "voice_audio_invalid"},
        {"no sequence", Json{{"request_id", id}, {"final", true}}, session, 400, ""},
    };
    // Calls duplex_control directly, since control() would put the fixture's session id over the
    // one the case asks for. Each body gets a new command id, so no case is answered with an
    // earlier case's result.
    for (const auto& c : cases) {
        Json body = c.body;
        body["command_id"] = random_hex(16);
        std::lock_guard lock(world.mutex);
        body["session_id"] = c.session_id;
        Answer a = duplex_control(world, kChat, "input", body.dump(), nullptr);
        EXPECT_EQ(a.status, c.status) << c.name;
        if (!c.detail.empty()) {
            EXPECT_EQ(a.body["detail"], c.detail) << c.name;
        }
    }

    // Sent three times (the page retries a transient failure with the same command id): one
    // input, one reply, and the same answer each time.
    const Json command{{"command_id", std::string(32, 'c')}};
    Answer first, second, third, next;
    // The repeats come at two different stages: at 150 ms the reply is still being thought over,
    // at 3000 ms all its packets are out. Both carry sequence 0, which would be a conflict if they
    // were taken as new inputs.
    auto events = follow(4000, {{100, [&] { first = say(0, id, command); }},
                                {150, [&] { second = say(0, id, command); }},
                                {3000, [&] { third = say(0, id, command); }},
                                {3500, [&] { next = say(1, std::string(32, 'd')); }}});
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(third.body, first.body);
    // This one start belongs to the first send. The input of 3500 ms has not begun its reply when
    // the reader leaves at 4000 ms.
    EXPECT_EQ(of_type(events, "speech_started").size(), 1u);
    // The next input is the session's next sequence number.
    EXPECT_EQ(next.body["accepted_sequence"], 1);
}

TEST_F(DuplexSessionTest, AnAckCompletesOnlyOnceEverythingWasSentAndHeard) {
    session = open();
    std::string generation;
    std::vector<Json> acks;
    // `generation` is captured by reference and read when the action runs, so the action that
    // fills it, at 400 ms, has to come before the first ack. By then the reply has started, at 300
    // ms.
    auto ack = [&](uint64_t played) {
        acks.push_back(
            control("ack", Json{{"generation_id", generation}, {"played_samples", played}}).body);
    };
    auto events =
        follow(5000, {{0, [&] { say(0, std::string(32, 'a')); }},
                      {400, [&] { generation = world.duplex.sessions[session].generations[0].id; }},
                      // All samples, acknowledged before the last packet was even sent.
                      {1000, [&] { ack(48000); }},
                      {1300, [&] { ack(24000); }},
                      // After "speech_done" (at 1200 ms): short of the total, then the total.
                      {2500, [&] { ack(47999); }},
                      {2600, [&] { ack(99999); }}});
    ASSERT_EQ(acks.size(), 4u);
    EXPECT_EQ(acks[0]["completed"], false);
    EXPECT_EQ(acks[1]["completed"], false);
    EXPECT_EQ(acks[2]["completed"], false);
    EXPECT_EQ(acks[3]["completed"], true);
    // The client claimed 99,999 samples. The answer is held to the 48,000 the reply has.
    EXPECT_EQ(acks[3]["played_samples"], 48000);
    EXPECT_EQ(of_type(events, "speech_done")[0].at, 1200u);
}

TEST_F(DuplexSessionTest, AnInterruptEndsTheGenerationAndCommitsWhatWasHeard) {
    // With no delay the first packet leaves at 0 ms, and 8 s of sound takes about 4 s to send, so
    // the cut at 1000 ms falls in the middle of the sending.
    script(Json::array({Json{{"reply_ms", 8000}, {"first_chunk_delay_ms", 0}}}));
    session = open();
    std::string generation;
    auto events = follow(
        8000,
        {{0, [&] { say(0, std::string(32, 'a')); }},
         {1000,
          [&] {
              generation = world.duplex.sessions[session].generations[0].id;
              control("interrupt", Json{{"generation_id", generation}, {"played_samples", 12000}});
          }},
         // The next turn starts at once: nothing waits for the cut reply.
         {1100, [&] { say(1, std::string(32, 'b')); }}});
    const auto chunks = of_type(events, "audio_chunk");
    size_t before_cut = 0;
    // The second turn's packets are in the same stream, so they are told apart by generation; each
    // match adds one.
    for (const auto& c : chunks) before_cut += c.data["generation_id"] == generation;
    // The packet of 1000 ms counts as well: FakeReader runs an action due at that same millisecond
    // only on the following wait.
    EXPECT_EQ(before_cut, 11u);  // 0 ms to 1000 ms; 80 were planned
    const auto commits = of_type(events, "turn_committed");
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0].at, 1000u);
    EXPECT_EQ(commits[0].data["interrupted"], true);
    // 11 packets, or 52,800 samples, had been sent, but the client had played only 12,000, which
    // is 0.5 s. The commit and the kept recording follow what was played.
    EXPECT_EQ(commits[0].data["played_samples"], 12000);
    const std::string assistant = commits[0].data["assistant_id"];
    EXPECT_EQ(world.duplex.replies.at(assistant).pcm.samples.size(), 12000u);
    EXPECT_EQ(commits[0].data["audio"]["total_samples"], 12000);
    const auto started = of_type(events, "speech_started");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].at, 1100u);
    // The cut reply never gets this event. The one counted is the second turn's, which is sent in
    // full before the reader leaves at 8000 ms.
    EXPECT_EQ(of_type(events, "speech_done").size(), 1u);
}

TEST_F(DuplexSessionTest, AReplyWaitsForTheOneStillPlaying) {
    script(Json::array({Json{{"reply_ms", 1000}, {"first_chunk_delay_ms", 0}}}));
    session = open();
    std::string first;
    // The first reply's five packets are all out by 400 ms, yet the second has to wait until 3000
    // ms: what frees the way is the ack of all 24,000 samples, not the end of sending.
    auto events = follow(
        6000, {{0, [&] { say(0, std::string(32, 'a')); }},
               {200, [&] { say(1, std::string(32, 'b')); }},
               {3000, [&] {
                    first = world.duplex.sessions[session].generations[0].id;
                    control("ack", Json{{"generation_id", first}, {"played_samples", 24000}});
                }}});
    const auto started = of_type(events, "speech_started");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].at, 0u);
    EXPECT_EQ(started[1].at, 3000u);
    EXPECT_EQ(started[1].data["request_id"], std::string(32, 'b'));
}

TEST_F(DuplexSessionTest, AnAdaptiveSessionMarksPhrasesAndDecidesAfterPartials) {
    script(Json::array({Json{{"dialogue_policy", 1},
                             {"reply_ms", 3000},
                             {"first_chunk_delay_ms", 0},
                             {"action", Json{{"type", "yield"}, {"after_partials", 2}}}}}));
    session = open();
    const std::string partial_id(32, 'e');
    // Partials share the numbering of final inputs, so after the question with 0 they go on with
    // 1, 2 and 3. 12,800 bytes are 6,400 whole 16-bit samples.
    auto partial = [&](uint64_t sequence) {
        control("input", Json{{"request_id", partial_id},
                              {"final", false},
                              {"sequence", sequence},
                              {"pcm", to_base64(std::string(12800, '\0'))}});
    };
    auto events = follow(3000, {{0, [&] { say(0, std::string(32, 'a')); }},
                                {500, [&] { partial(1); }},
                                {700, [&] { partial(2); }},
                                {900, [&] { partial(3); }}});
    EXPECT_EQ(events[0].data["dialogue_policy"], 1);
    const auto boundaries = of_type(events, "phrase_boundary");
    // Three seconds are 72,000 samples, so the marks at 24,000 and 48,000 lie inside the reply.
    // The first is reached by the fifth packet, samples 19,200 to 24,000, which leaves at 400 ms.
    ASSERT_EQ(boundaries.size(), 2u);  // at 1 s and 2 s; the end is no boundary
    EXPECT_EQ(boundaries[0].data["sample_end"], 24000);
    EXPECT_EQ(boundaries[1].data["sample_end"], 48000);
    // Sent with the packet that reaches it, never before.
    EXPECT_EQ(boundaries[0].at, 400u);
    const auto decisions = of_type(events, "dialogue_action");
    // `after_partials` is 2, so the decision comes with the second partial, at 700 ms, and the
    // third brings no other. It names both the partial's request and the reply being spoken over.
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].at, 700u);
    EXPECT_EQ(decisions[0].data["action"], "yield");
    EXPECT_EQ(decisions[0].data["request_id"], partial_id);
    EXPECT_EQ(decisions[0].data["generation_id"],
              of_type(events, "speech_started")[0].data["generation_id"]);
}

TEST_F(DuplexSessionTest, ScriptedMisfortunes) {
    struct Case {
        const char* name;
        Json script;
        // Every event type of the stream in order, so an extra event after the failure fails the
        // case too.
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"rejected", Json{{"reject_input", true}}, {"session", "input_rejected"}},
        {"turn error", Json{{"turn_error", "teacher_turn_failed"}}, {"session", "turn_error"}},
        {"session error", Json{{"error", "native_omni_generation_failed"}}, {"session", "error"}},
        {"cut", Json{{"drop_after_events", 1}}, {"session"}},
    };
    for (const auto& c : cases) {
        // All cases share one world. The clock is put back because the action and leaving times
        // count from kStart.
        now = kStart;
        world.duplex.final_inputs.clear();  // each case the chat's first question
        script(Json::array({c.script}));
        session = open();
        // The reader would stay for a minute, so it is the session that has to end the stream.
        auto events = follow(60000, {{10, [&] { say(0, std::string(32, 'a')); }}});
        EXPECT_EQ(types(events), c.expected) << c.name;
        // However it ended, the session is over and takes no more input.
        EXPECT_EQ(say(1, std::string(32, 'b')).status, 409) << c.name;
    }
    // Ended sessions stay in the map, one for each case. That is how late input can be answered
    // with 409 and not with the 404 of an unknown session.
    EXPECT_EQ(world.duplex.sessions.size(), 4u);
}

TEST_F(DuplexSessionTest, DefaultRepliesLookUpAskForTheScreenThenShowAStep) {
    session = open("teacher");
    // The grant's session id differs from the voice session's on purpose of the check below: the
    // step has to carry the grant just as the turn gave it.
    const Json grant{
        {"session_id", std::string(32, 'f')}, {"platform", "linux"}, {"source_type", "monitor"}};
    // The camera comes first, so a pointer that simply took the first frame would name the wrong
    // one.
    const Json frames = Json::array({Json{{"source", "camera"}, {"id", std::string(32, '1')}},
                                     Json{{"source", "screen"}, {"id", std::string(32, '2')}}});
    // Each reply heard to its end before the next question.
    auto heard = [&] {
        for (auto& g : world.duplex.sessions[session].generations)
            if (!g.ended)
                control("ack", Json{{"generation_id", g.id}, {"played_samples", g.samples}});
    };
    // The kind of reply depends on how many questions came before: a plain one, a looked-up one, a
    // request for the screen, then a step. The pauses leave room for each reply to be sent before
    // it is acknowledged.
    auto events = follow(
        13000, {{0, [&] { say(0, std::string(32, 'a')); }},
                {3000, heard},
                {3100, [&] { say(1, std::string(32, 'b')); }},
                {6000, heard},
                {6100, [&] { say(2, std::string(32, 'c')); }},
                {9000, heard},
                {9100, [&] {
                     say(3, std::string(32, 'd'), Json{{"frames", frames}, {"trainer", grant}});
                 }}});
    const auto commits = of_type(events, "turn_committed");
    const auto started = of_type(events, "speech_started");
    ASSERT_EQ(commits.size(), 4u);
    ASSERT_EQ(started.size(), 4u);
    EXPECT_FALSE(commits[0].data.contains("web"));
    EXPECT_FALSE(commits[0].data.contains("actions"));

    // Looked up: progress while it is thought over, then the sources with the answer.
    const auto phases = of_type(events, "phase");
    ASSERT_EQ(phases.size(), 2u);
    EXPECT_EQ(phases[0].data["phase"], "web_search");
    EXPECT_EQ(phases[1].data["phase"], "web_read");
    EXPECT_EQ(phases[0].data["request_id"], std::string(32, 'b'));
    // The second phase, too, comes before the looked-up reply starts to sound.
    EXPECT_LT(phases[1].at, started[1].at);
    const Json& sources = commits[1].data["web"]["sources"];
    ASSERT_EQ(sources.size(), 4u);
    // Two of the sources are unusual addresses, one with the ftp scheme and one with a password
    // part. Both have to reach the commit, so that a client can be tried on them.
    EXPECT_TRUE(sources[2]["url"].get<std::string>().starts_with("ftp:"));
    EXPECT_NE(sources[3]["url"].get<std::string>().find(":secret@"), std::string::npos);

    EXPECT_EQ(commits[2].data["actions"], Json::parse(R"([{"type":"request_screen"}])"));

    // With a screen shown: a step for its grant and a pointer at its frame.
    const Json& step = started[3].data["trainer"];
    EXPECT_EQ(step["grant"], grant);
    EXPECT_EQ(step["id"].get<std::string>().size(), 32u);
    EXPECT_TRUE(step["action"].is_object());
    EXPECT_FALSE(step.value("narration", "").empty());
    EXPECT_EQ(started[3].data["pointers"][0]["frame_id"], std::string(32, '2'));
    // The step is sent twice, at the start of speech and in the commit. The same id lets a client
    // see that it is one step.
    EXPECT_EQ(commits[3].data["trainer"]["id"], step["id"]);
}

TEST_F(DuplexSessionTest, ScriptedRepliesCycleAndReferToTheirTurn) {
    // The first entry names another chat and is passed over; the second names none and so applies
    // here. "$grant" and "$frame" are filled in from each turn's own input.
    script(Json::parse(R"([{"chat_id": "other", "reply_ms": 5},
        {"first_chunk_delay_ms": 0, "reply_ms": 200, "replies": [
          {"text": "Первый"},
          {"text": "Второй", "trainer": {"id": "s1", "grant": "$grant"},
           "pointers": [{"x": 0.5, "y": 0.5, "frame_id": "$frame"}]}]}])"));
    session = open();
    auto heard = [&] {
        for (auto& g : world.duplex.sessions[session].generations)
            if (!g.ended)
                control("ack", Json{{"generation_id", g.id}, {"played_samples", g.samples}});
    };
    // Three questions for two replies, so the third gets the first again. Each is acknowledged
    // before the next question, since an unheard reply would hold the next one back.
    auto events = follow(2000, {{0, [&] { say(0, std::string(32, 'a')); }},
                                {500, heard},
                                {600, [&] { say(1, std::string(32, 'b')); }},
                                {1000, heard},
                                {1100, [&] { say(2, std::string(32, 'c')); }}});
    const auto started = of_type(events, "speech_started");
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0].data["text"], "Первый");
    EXPECT_EQ(started[1].data["text"], "Второй");
    EXPECT_EQ(started[2].data["text"], "Первый");
    // No screen in the turn: both stand for null.
    EXPECT_EQ(started[1].data["trainer"], Json::parse(R"({"id": "s1", "grant": null})"));
    EXPECT_EQ(started[1].data["pointers"][0]["frame_id"], nullptr);
    // The script's own length, not the other chat's.
    EXPECT_EQ(of_type(events, "audio_chunk").size(), 3u);
}

TEST_F(DuplexSessionTest, CloseSendsClosedAndEndsTheStream) {
    session = open();
    Answer closed, again, late;
    auto events = follow(60000, {{0, [&] { say(0, std::string(32, 'a')); }},
                                 {500, [&] { closed = control("close", Json::object()); }}});
    EXPECT_EQ(closed.status, 200);
    // Nothing of the reply after the close; "closed" ends the stream.
    EXPECT_EQ(events.back().type, "closed");
    // The reply began at 300 ms and would have gone on to 1200 ms, so the close cuts it short.
    EXPECT_EQ(events.back().at, 500u);
    for (const auto& e : events) EXPECT_LE(e.at, 500u) << e.type;
    // The client's own close after the page's still succeeds; anything else is refused.
    EXPECT_EQ(control("close", Json::object()).status, 200);
    // No generation "g" exists, yet the answer is about the closed session: that is what decides,
    // not the generation.
    EXPECT_EQ(control("ack", Json{{"generation_id", "g"}, {"played_samples", 0}}).body["detail"],
              "duplex_session_closed");
}

// A script with a slip in it must be refused aloud. If it were dropped, the default replies would
// play and a test would seem to run its script.
TEST(DuplexScriptControl, RefusesWhatWouldScriptNothing) {
    for (const char* text : {
             R"({"duplex_scripts": {}})",
             R"({"duplex_scripts": [{"reply_ms": 0}]})",
             R"({"duplex_scripts": [{"replyms": 10}]})",
             R"({"duplex_scripts": [{"action": {"type": "stop"}}]})",
             R"({"duplex_scripts": [{"action": {"after_partials": 2}}]})",
             R"({"duplex_scripts": [{"replies": []}]})",
             R"({"duplex_scripts": [{"replies": [{"phases": ["web_search"]}]}]})",
             R"({"duplex_scripts": [{"replies": [{"trainer": []}]}]})",
             R"({"duplex_scripts": [{"drop_after_events": 0}]})",
         }) {
        EXPECT_FALSE(parse_control(text)) << text;
    }
    auto parsed = parse_control(R"({"duplex_scripts": [{"replies": [{"x": 1}]}]})");
    ASSERT_FALSE(parsed);
    // The error gives the path to the faulty part, with indexes from 0, and the key itself, so the
    // slip can be found in a long script.
    EXPECT_EQ(parsed.error(), "duplex_scripts[0].replies[0] has an unknown key \"x\"");
}

TEST(AudioClock, PacketsPlayBackToBackAndTheEndWaitsForTheStreamsEnd) {
    Playback p;  // 24 kHz: 2,400 samples are 100 ms
    const std::vector<int16_t> packet(2400, 1);
    // Sounds from 1000 to 1100 ms. The second packet comes at 1050 and waits for 1100, so the two
    // form one unbroken segment up to 1200 ms.
    schedule_samples(p, 1000, packet);
    schedule_samples(p, 1050, packet);  // while the first sounds: right after it
    EXPECT_EQ(p.segments.size(), 1u);
    // What the clock should say at `at`: `position` counts the samples sounded so far, not the
    // milliseconds.
    struct Look {
        uint64_t at;
        size_t position;
        bool buffering;
        bool done;
    };
    // At 1150 ms, 150 ms have sounded: 150 x 24 = 3,600 samples. From 1200 ms the position stands
    // at 4,800, all there is, and the state is buffering because more may still come.
    for (const auto& look : std::vector<Look>{{1000, 0, false, false},
                                              {1150, 3600, false, false},
                                              {1200, 4800, true, false},
                                              {1600, 4800, true, false}}) {
        const auto clock = read_clock(p, look.at);
        EXPECT_EQ(clock.position, look.position) << look.at;
        EXPECT_EQ(clock.buffering, look.buffering) << look.at;
        EXPECT_EQ(clock.done, look.done) << look.at;
    }
    // A packet 0.5 s after the output caught up sounds from when it came.
    schedule_samples(p, 1700, packet);
    // The gap from 1200 to 1700 ms begins a new segment and adds nothing to the position: at 1750
    // ms it is 4,800 + 50 x 24 = 6,000.
    EXPECT_EQ(p.segments.size(), 2u);
    EXPECT_EQ(read_clock(p, 1750).position, 6000u);
    EXPECT_FALSE(read_clock(p, 1750).buffering);
    EXPECT_EQ(samples_due(p, 1750), 6000u);
    EXPECT_FALSE(read_clock(p, 1900).done);  // sounded, but the stream has not ended
    p.ended = true;
    // The third packet sounds until 1800 ms. Even with the stream ended, the clock is done only at
    // that moment and not a millisecond sooner.
    EXPECT_FALSE(read_clock(p, 1799).done);
    EXPECT_TRUE(read_clock(p, 1800).done);
    // Nothing is left to sound here, as at 1200 ms, but an ended stream counts as done and no
    // longer as buffering.
    EXPECT_FALSE(read_clock(p, 1800).buffering);
}

}  // namespace
}  // namespace standin_test

// A call's settings, its close and the voice, duplex and audio commands against the real
// stand-in: what reaches the service, in which order, and what the commands answer.
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "main/screen/stop_window_idle.h"
#include "main/voice/voice_bodies.h"
#include "service/signed_in_fixture.h"

namespace yuvo::service_test {
namespace {

using namespace std::chrono_literals;

// Only chat-trip's settings path: settings_changes() and the rules built on it do not see the
// settings requests of chat-voice or chat-sql.
const std::string kSettings = "/v1/chat/chats/chat-trip/execution-settings";
// 32 hex digits in both cases, so a comparison also shows whether an id reached the service with
// its letters unchanged.
const std::string kHex = "0123456789abcdef0123456789ABCDEF";

// Adds the life of a call to the signed-in fixture. open() yields the call id that prepare() and
// close() need, lines() and settings_changes() read what reached the service, and slot() reads
// what the call recorded for giving the old settings back. The clean-up behind a close goes on
// after the command has answered, so a test calls wait_for_updates() before it looks at the
// results.
class CallService : public SignedIn {
  protected:
    void SetUp() override {
        SignedIn::SetUp();
        // The close and the clean-up tell the main window.
        ASSERT_TRUE(host_.create_window({.label = "main", .url = "yuvoai://localhost/index.html"}));
    }
    void TearDown() override {
        // The clean-up runs on the runtime and uses the fixture's records: let it finish.
        if (closes_ > 0) {
            // Waits for as many updates as there were successful closes in the whole test, because
            // wait_for_updates() counts from the start of the test and not from its last call.
            EXPECT_TRUE(wait_for_updates(closes_));
        }
    }

    // Opens a call window as the main window would and answers the call id its page got.
    std::string open(const std::string& chat, const std::string& mode = "voice") {
        auto opened = command("desktop_open_call", {{"chatId", chat}, {"mode", mode}});
        EXPECT_TRUE(opened) << opened.error();
        // at() throws when the command opened no window labelled "call", which ends the test here
        // instead of going on with an empty id.
        const std::string url = host_.windows.at("call").url;
        const auto from = url.find("call_id=") + 8;
        // `from` stands behind the 8 characters of "call_id=". From "?call_id=ab&mode=voice" this
        // takes "ab"; with no '&' behind the id, find() gives npos and substr() takes the rest of
        // the url.
        return url.substr(from, url.find('&', from) - from);
    }
    // Hands back the raw result, because tests expect refusals such as "voice_closed" as well as
    // success. It may run on a second thread while the test thread closes the same call.
    Result<Json> prepare(const std::string& chat, const std::string& id) {
        return command("desktop_prepare_call", {{"chatId", chat}, {"callId", id}}, "call");
    }
    Result<Json> close(const std::string& chat, const std::string& id, Json extra = {}) {
        Json args{{"chatId", chat}, {"callId", id}};
        // Left out, `extra` is a null Json, and update() throws for an argument that is no object.
        if (extra.is_object()) args.update(extra);
        auto answer = command("desktop_close_call", args, "call");
        // A refused close is not counted: with no update to match it, TearDown would wait out the
        // whole deadline and fail.
        if (answer) ++closes_;
        return answer;
    }
    // Runs the main loop until "yuvo-call-updated" went to main `count` times.
    bool wait_for_updates(int count) {
        // The steady clock keeps the limit independent of changes to the system time. The limit
        // only bounds a failing run; a passing one returns as soon as the count is reached.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            host_.drain();
            // Counted afresh on each pass over all events since the test began, so `count` is a
            // running total: after a second close the caller asks for 2, not 1.
            int seen = 0;
            for (const auto& e : host_.events) seen += e.event == "yuvo-call-updated";
            if (seen >= count) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // "METHOD path body" of every request but the probes, from `from` on.
    std::vector<std::string> lines(std::size_t from = 0) const {
        // `from` is an index into command_requests(). A test notes the size of that log before a
        // step and passes it here to get only the requests made since.
        std::vector<std::string> out;
        auto log = command_requests();
        for (std::size_t i = from; i < log.size(); ++i) {
            std::string line =
                log[i]["method"].get<std::string>() + " " + log[i]["path"].get<std::string>();
            // A request without a body ends with its path and no trailing space, so the expected
            // GET lines are written that way.
            if (log[i].contains("body_text")) line += " " + log[i]["body_text"].get<std::string>();
            out.push_back(line);
        }
        return out;
    }
    // The bodies alone of the changes sent to kSettings, oldest first. The 6 covers "POST " and
    // the space behind the path, so "POST <path> {...}" becomes "{...}". The space in the prefix
    // also keeps out longer paths that merely begin with kSettings.
    std::vector<std::string> settings_changes(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (auto& line : lines(from))
            if (line.starts_with("POST " + kSettings + " "))
                out.push_back(line.substr(6 + kSettings.size()));
        return out;
    }
    // One scripted answer for control(): a request with this method and path gets `status` and
    // `body`. The body is passed as text, so a test decides its exact spelling.
    Json rule(const std::string& method, const std::string& path, int status,
              const std::string& body) const {
        return {{"method", method}, {"path", path}, {"status", status}, {"body", body}};
    }
    // Empty in two cases: the registry has no such call, or the call is there and nothing was
    // recorded for it. The lambda returns by value, so the test holds a copy and not a reference
    // into the shared state.
    std::optional<PreviousSettings> slot(const std::string& chat, const std::string& id) {
        auto state = app_.state.call_registry.find(id, chat);
        if (!state) return std::nullopt;
        return *(*state)->previous_settings.with([](auto& s) { return s; });
    }

    // Successful closes so far, raised by close() and read by TearDown(). Tests call close() on
    // the test thread only, so a plain int is enough.
    int closes_ = 0;
};

// The chat starts on "yuvo" at revision 1. The call's change names revision 1 and leaves the chat
// at 2, which is what the record holds; the sweep after the close reads the settings again, finds
// them still at 2 and sends "yuvo" back with expected revision 2.
TEST_F(CallService, AVoiceCallSwitchesItsChatAndTheCloseGivesThePresetBack) {
    const std::string id = open("chat-trip");
    const auto before = command_requests().size();
    auto prepared = prepare("chat-trip", id);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(*prepared, Json(nullptr));
    // The read has to come first, since the change names the revision that it returned.
    EXPECT_EQ(lines(before),
              (std::vector<std::string>{
                  "GET " + kSettings,
                  "POST " + kSettings +
                      R"( {"expected_revision":1,"load_model":true,"preset_id":"omni"})"}));
    ASSERT_TRUE(slot("chat-trip", id));
    EXPECT_EQ(slot("chat-trip", id)->preset_id, "yuvo");
    EXPECT_EQ(slot("chat-trip", id)->revision, 2);

    const auto at_close = command_requests().size();
    // Each optional id leads to a request of its own: sessionId to the duplex close, playbackId to
    // the audio stop.
    auto closed = close("chat-trip", id, {{"sessionId", kHex}, {"playbackId", kHex}});
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(*closed, Json(nullptr));
    // The window and the main window's news come first, before any request is answered.
    EXPECT_FALSE(host_.has_window("call"));
    ASSERT_FALSE(host_.events.empty());
    EXPECT_EQ(host_.events.front().event, "yuvo-call-ended");
    EXPECT_EQ(host_.events.front().payload, (Json{{"chat_id", "chat-trip"}}));

    ASSERT_TRUE(wait_for_updates(1));
    // Read only after the update has arrived; earlier the log could still lack the last requests
    // of the clean-up.
    const auto after = lines(at_close);
    // The audio stop runs beside the rest; everything else has its order.
    std::vector<std::string> ordered;
    bool audio_stopped = false;
    for (const auto& line : after) {
        if (line.starts_with("POST /v1/audio/stop ")) {
            EXPECT_EQ(line, R"(POST /v1/audio/stop {"playback_id":")" + kHex + R"("})");
            audio_stopped = true;
        } else {
            ordered.push_back(line);
        }
    }
    EXPECT_TRUE(audio_stopped);
    // The duplex close, three screen requests, and the sweep's read and change. It is an ASSERT
    // because the steps below take one line out and compare the remaining five.
    ASSERT_EQ(ordered.size(), 6u) << ::testing::PrintToString(after);
    // The duplex close may come before or between the screen requests, never after the sweep.
    auto duplex = std::find_if(ordered.begin(), ordered.end(), [](const std::string& l) {
        return l.starts_with("POST /v1/chat/chats/chat-trip/omni/duplex/close ");
    });
    ASSERT_NE(duplex, ordered.end());
    // Copied before the erase, which invalidates the iterator.
    const std::string duplex_line = *duplex;
    // At index 0 to 3 the line stands before, among or right behind the three screen requests.
    // Index 4 would put it after the settings read that begins the sweep.
    ASSERT_LT(duplex - ordered.begin(), 4);
    ordered.erase(duplex);
    EXPECT_EQ(ordered,
              (std::vector<std::string>{
                  "POST /v1/computer/call/stop {}", "GET /v1/computer/call/state",
                  "GET /v1/computer/state", "GET " + kSettings,
                  "POST " + kSettings +
                      R"( {"expected_revision":2,"load_model":false,"preset_id":"yuvo"})"}));
    // Parsed rather than compared as text, because the command id is not known beforehand. Only
    // its form is checked: 32 lower-case hex digits.
    const Json body = Json::parse(duplex_line.substr(duplex_line.find('{')));
    EXPECT_EQ(body["session_id"], kHex);
    const std::string command_id = body["command_id"];
    EXPECT_EQ(command_id.size(), 32u);
    EXPECT_EQ(command_id.find_first_not_of("0123456789abcdef"), std::string::npos) << command_id;
    EXPECT_EQ(host_.events.back().payload, (Json{{"chat_id", "chat-trip"}}));
    // The update is sent for a finished clean-up, so the call must have left the registry by now.
    EXPECT_EQ(app_.state.call_registry.size(), 0u);
}

TEST_F(CallService, NothingIsRestoredWhereTheChatWasOmniOrChangedDuringTheCall) {
    // Already on the call's preset: the change goes out, nothing is recorded.
    const std::string voice = open("chat-voice");
    ASSERT_TRUE(prepare("chat-voice", voice));
    EXPECT_FALSE(slot("chat-voice", voice));
    ASSERT_TRUE(close("chat-voice", voice));
    ASSERT_TRUE(wait_for_updates(1));

    // Another preset picked mid-call.
    const std::string trip = open("chat-trip");
    ASSERT_TRUE(prepare("chat-trip", trip));
    // The pick names revision 2, the one left by the call's own change. After it the chat no
    // longer stands where the call's record says, and the sweep must leave the user's choice
    // alone.
    ASSERT_TRUE(
        command("desktop_set_chat_execution_preset",
                {{"chatId", "chat-trip"}, {"presetId", "yuvo_high"}, {"expectedRevision", 2}}));
    const auto before = command_requests().size();
    ASSERT_TRUE(close("chat-trip", trip));
    ASSERT_TRUE(wait_for_updates(2));
    EXPECT_EQ(settings_changes(before), std::vector<std::string>{});
    // The omni change for chat-voice went to that chat's own path and is not counted here.
    EXPECT_EQ(settings_changes().size(), 2u);  // the call's omni and the user's pick
    EXPECT_EQ(app_.state.call_registry.size(), 0u);
}

// A revision is usable only when it is written as an integer and fits a signed 64-bit number.
// Where the old preset has to be recorded, one more than the revision must fit too. A refusal
// comes before the change is sent and leaves no record.
TEST_F(CallService, ASettingsAnswerWithoutAUsableRevisionChangesNothing) {
    const std::string id = open("chat-trip");
    struct Case {
        // Kept as text, because a trip through Json would lose the spelling under test: 7e0 would
        // come out as 7.0.
        std::string selection;
        const char* error;  // nullptr: the change goes out
    };
    // The order matters. All cases use the same open call, and the refused ones expect an empty
    // record, so they must come before the -3 case, which fills it. The two cases with the largest
    // revision differ only in the preset: "yuvo" needs a record at one more, "omni" needs none and
    // goes out.
    const Case cases[] = {
        {R"({"preset_id":"yuvo","revision":7.0})", "call_settings_invalid"},
        {R"({"preset_id":"yuvo","revision":7.5})", "call_settings_invalid"},
        {R"({"preset_id":"yuvo","revision":7e0})", "call_settings_invalid"},
        {R"({"preset_id":"yuvo","revision":"7"})", "call_settings_invalid"},
        {R"({"preset_id":"yuvo","revision":9223372036854775808})", "call_settings_invalid"},
        // The record would need one more than the largest revision.
        {R"({"preset_id":"yuvo","revision":9223372036854775807})", "call_settings_invalid"},
        {R"({"preset_id":7,"revision":7})", "call_settings_invalid"},
        {"null", "call_settings_invalid"},
        {R"({"preset_id":"yuvo","revision":-3})", nullptr},
        {R"({"preset_id":"omni","revision":9223372036854775807})", nullptr},
    };
    for (const auto& c : cases) {
        control({{"rules",
                  {rule("GET", kSettings, 200, R"({"selection":)" + c.selection + "}"),
                   rule("POST", kSettings, 200, R"({"load_error":""})")}}});
        const auto before = command_requests().size();
        auto answer = prepare("chat-trip", id);
        if (c.error) {
            ASSERT_FALSE(answer) << c.selection;
            EXPECT_EQ(answer.error(), c.error) << c.selection;
            EXPECT_EQ(settings_changes(before).size(), 0u) << c.selection;
            EXPECT_FALSE(slot("chat-trip", id)) << c.selection;
        } else {
            ASSERT_TRUE(answer) << c.selection << " " << answer.error();
            // Both accepted revisions are integers, so dump() gives back the digits of the case
            // and the body can be compared as text.
            const auto revision = Json::parse(c.selection)["revision"].dump();
            EXPECT_EQ(settings_changes(before),
                      std::vector<std::string>{R"({"expected_revision":)" + revision +
                                               R"(,"load_model":true,"preset_id":"omni"})"});
        }
    }
    // From the -3 case, recorded as -3 + 1. The omni case that ran after it recorded nothing and
    // left this value in place.
    EXPECT_EQ(slot("chat-trip", id)->revision, -2);
}

// The change can be answered with status 200 and still have failed: a non-empty load_error then
// becomes the error of the command, word for word.
TEST_F(CallService, ALoadErrorIsTheAnswerAndAVideoCallSendsNothing) {
    const std::string id = open("chat-trip");
    for (const auto& [load_error, expected] : std::vector<std::pair<std::string, std::string>>{
             {R"("")", ""}, {R"("model_busy")", "model_busy"}}) {
        control(
            {{"rules", {rule("POST", kSettings, 200, R"({"load_error":)" + load_error + "}")}}});
        auto answer = prepare("chat-trip", id);
        if (expected.empty()) {
            ASSERT_TRUE(answer) << answer.error();
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), expected);
        }
    }
    clear_control();
    ASSERT_TRUE(close("chat-trip", id));
    ASSERT_TRUE(wait_for_updates(1));

    const std::string video = open("chat-sql", "video");
    const auto before = command_requests().size();
    auto answer = prepare("chat-sql", video);
    ASSERT_TRUE(answer) << answer.error();
    // Not even the settings are read for a video call.
    EXPECT_EQ(lines(before), std::vector<std::string>{});
}

TEST_F(CallService, ACloseDuringTheReadSendsNoChangeAndDuringTheChangeIsUndone) {
    // Closed while the settings are read: no change goes out.
    std::string id = open("chat-trip");
    // The answer is held for 1500 ms and the close comes after about 500 ms, so it falls into the
    // middle of the request. Shorter times would let a slow machine miss that window.
    control({{"rules", {{{"method", "GET"}, {"path", kSettings}, {"delay_ms", 1500}}}}});
    auto during_read = std::async(std::launch::async, [&] { return prepare("chat-trip", id); });
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(close("chat-trip", id));
    // The task reads `id` by reference, so it has to be finished before `id` is given to the next
    // call.
    auto read_answer = during_read.get();
    ASSERT_FALSE(read_answer);
    EXPECT_EQ(read_answer.error(), "voice_closed");
    ASSERT_TRUE(wait_for_updates(1));
    // Counted from the start of the test: neither the interrupted prepare nor the sweep after it
    // changed anything.
    EXPECT_EQ(settings_changes(), std::vector<std::string>{});

    // Closed while the change is under way: the sweep gives the preset back.
    id = open("chat-trip");
    control({{"rules", {{{"method", "POST"}, {"path", kSettings}, {"delay_ms", 1500}}}}});
    auto during_change = std::async(std::launch::async, [&] { return prepare("chat-trip", id); });
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(close("chat-trip", id));
    auto change_answer = during_change.get();
    // The command is refused although its change goes through at the service, so undoing it is
    // left to the sweep.
    ASSERT_FALSE(change_answer);
    EXPECT_EQ(change_answer.error(), "voice_closed");
    ASSERT_TRUE(wait_for_updates(2));
    // The first change still names revision 1, as the call before it sent none. The second names
    // 2, which exists only once the delayed change has been applied, so the sweep must not
    // overtake it.
    EXPECT_EQ(settings_changes(),
              (std::vector<std::string>{
                  R"({"expected_revision":1,"load_model":true,"preset_id":"omni"})",
                  R"({"expected_revision":2,"load_model":false,"preset_id":"yuvo"})"}));
}

TEST_F(CallService, AFailedSweepLeavesThatCallAndTheLaterOnesForTheNext) {
    const std::string first = open("chat-trip");
    ASSERT_TRUE(prepare("chat-trip", first));
    std::string second;
    {
        // Held so that the sweeps of the two closes wait while the test runs one itself.
        // restore_closed_calls() is therefore called with this lock already taken.
        std::lock_guard settings_lock(app_.state.call_settings_lock);
        ASSERT_TRUE(close("chat-trip", first));
        second = open("chat-sql");
        ASSERT_TRUE(close("chat-sql", second));
        // Only the settings read of chat-trip fails. The detail of the answer is the error the
        // sweep returns.
        control({{"rules", {rule("GET", kSettings, 500, R"({"detail":"boom"})")}}});
        auto swept = restore_closed_calls(app_);
        ASSERT_FALSE(swept);
        EXPECT_EQ(swept.error(), "boom");
        EXPECT_TRUE(app_.state.call_registry.find(first, "chat-trip"));
        // Nothing failed for chat-sql, yet its call stays as well: the sweep ends at the first
        // error and keeps what it has not reached.
        EXPECT_TRUE(app_.state.call_registry.find(second, "chat-sql"));
        // Cleared while the lock is still held, so that the waiting sweeps do not run into the
        // same failure.
        clear_control();
    }
    ASSERT_TRUE(wait_for_updates(2));
    EXPECT_EQ(app_.state.call_registry.size(), 0u);
    EXPECT_EQ(settings_changes().back(),
              R"({"expected_revision":2,"load_model":false,"preset_id":"yuvo"})");
}

TEST_F(CallService, TheDuplexTicketNamesTheBackEndOfTheCall) {
    // Without a call id there is no call whose mode could decide, and the back end is "omni".
    auto plain = sent("desktop_omni_duplex_ticket", {{"chatId", "chat-trip"}});
    ASSERT_TRUE(plain.answer) << plain.answer.error();
    EXPECT_EQ(plain.path, "/v1/chat/chats/chat-trip/omni/duplex/ticket");
    EXPECT_EQ(plain.body_text, R"({"backend":"omni"})");
    const std::string url = (*plain.answer)["url"];
    EXPECT_TRUE(url.starts_with(
        "http://127.0.0.1:43137/v1/chat/chats/chat-trip/omni/duplex/stream?ticket="))
        << url;

    // With a call id the mode the call was opened with decides: "video" asks for "teacher",
    // "voice" for "omni".
    for (const auto& [mode, backend] : std::vector<std::pair<std::string, std::string>>{
             {"video", "teacher"}, {"voice", "omni"}}) {
        const std::string id = open("chat-trip", mode);
        // The clean-up of the call before may still be talking to the service meanwhile.
        const auto tickets = [this] {
            std::vector<std::string> out;
            for (auto& line : lines())
                if (line.find("/duplex/ticket") != std::string::npos) out.push_back(line);
            return out;
        };
        const auto before = tickets().size();
        auto answer = command("desktop_omni_duplex_ticket",
                              {{"chatId", "chat-trip"}, {"callId", id}}, "call");
        ASSERT_TRUE(answer) << answer.error();
        ASSERT_EQ(tickets().size(), before + 1);
        EXPECT_EQ(tickets().back(),
                  "POST /v1/chat/chats/chat-trip/omni/duplex/ticket "
                  R"({"backend":")" +
                      backend + R"("})");
        // Taken before the close, so the sweep cannot remove the call while the next command looks
        // it up. It is released at the end of each round, and the clean-up then goes on.
        std::lock_guard sweep_waits(app_.state.call_settings_lock);
        ASSERT_TRUE(close("chat-trip", id));
        // Closed but not yet swept: refused, and no ticket asked for.
        auto closed = command("desktop_omni_duplex_ticket",
                              {{"chatId", "chat-trip"}, {"callId", id}}, "call");
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error(), "voice_closed");
        EXPECT_EQ(tickets().size(), before + 1);
    }
}

// The limit applies to the body as it is sent, without spaces: 2,750,000 bytes pass and one more
// is refused.
TEST_F(CallService, TheControlBodyIsMeasuredOnItsCompactText) {
    const std::string chat = "chat-trip";
    auto body_of = [](std::size_t compact) {
        // {"audio":"…"} is 12 bytes around the text.
        return Json{{"audio", std::string(compact - 12, 'A')}};
    };
    // The filler is no real audio. The fixed answer keeps the outcome down to the size check of
    // the command.
    control(
        {{"rules",
          {rule("POST", "/v1/chat/chats/chat-trip/omni/duplex/input", 200, R"({"ok":true})")}}});
    auto at_limit = sent("desktop_omni_duplex_control",
                         {{"chatId", chat}, {"action", "input"}, {"body", body_of(2'750'000)}});
    ASSERT_TRUE(at_limit.answer) << at_limit.answer.error();
    EXPECT_EQ(at_limit.body_text.size(), 2'750'000u);
    EXPECT_EQ(refusal("desktop_omni_duplex_control",
                      {{"chatId", chat}, {"action", "input"}, {"body", body_of(2'750'001)}}),
              "desktop_duplex_input_invalid");
    auto empty = sent("desktop_omni_duplex_control",
                      {{"chatId", chat}, {"action", "cancel"}, {"body", Json::object()}});
    // The action becomes the last part of the path, and an empty body still goes out as {}.
    EXPECT_EQ(empty.path, "/v1/chat/chats/chat-trip/omni/duplex/cancel");
    EXPECT_EQ(empty.body_text, "{}");
}

TEST_F(CallService, TurnsGoOutWithTheirDefaults) {
    const std::string id(32, 'F');
    auto voice =
        sent("desktop_omni_voice",
             {{"chatId", "chat-trip"}, {"requestId", id}, {"audio", std::string(1'450'000, 'A')}});
    ASSERT_TRUE(voice.answer) << voice.answer.error();
    EXPECT_EQ(voice.path, "/v1/chat/chats/chat-trip/omni/voice");
    // `frames` given as null becomes an empty list, while `live` and `visual_session_id`, which
    // are left out, go out as null. The keys stand in alphabetical order because Json sorts them.
    auto bare =
        sent("desktop_omni_stream_ticket",
             {{"chatId", "chat-trip"}, {"requestId", id}, {"audio", ""}, {"frames", nullptr}});
    ASSERT_TRUE(bare.answer) << bare.answer.error();
    EXPECT_EQ(bare.body_text, R"({"audio":"","frames":[],"live":null,"request_id":")" + id +
                                  R"(","visual_session_id":null})");
    // An empty request id and a session id of free text are passed on as they are; `reset` left
    // out becomes false.
    auto observe = sent("desktop_omni_observe",
                        {{"chatId", "chat-trip"}, {"requestId", ""}, {"sessionId", "any thing"}});
    ASSERT_TRUE(observe.answer) << observe.answer.error();
    EXPECT_EQ(observe.body_text,
              R"({"frames":[],"request_id":"","reset":false,"session_id":"any thing"})");
    auto cancel = sent("desktop_cancel_omni", {{"chatId", "nope"}, {"requestId", id}});
    ASSERT_FALSE(cancel.answer);
    EXPECT_EQ(cancel.answer.error(), "chat_not_found: nope");
}

// A WAV of `samples` silent samples at `rate`, in Base64.
std::string wav_base64(std::size_t samples, int rate) {
    std::string wav = "RIFF";
    // Writes the low byte first, as WAV requires: 16000 is 0x3E80 and goes out as 80 3E 00 00.
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // The size behind "RIFF" leaves out the first 8 bytes of the file. For 2400 samples it is 36 +
    // 4800 = 4836, with 4844 bytes in all.
    put(static_cast<std::uint32_t>(36 + samples * 2), 4);
    wav += "WAVEfmt ";
    // A format block of 16 bytes: plain PCM, one channel, the rate, then bytes per second, bytes
    // per sample and bits per sample.
    put(16, 4), put(1, 2), put(1, 2), put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate * 2), 4), put(2, 2), put(16, 2);
    wav += "data";
    put(static_cast<std::uint32_t>(samples * 2), 4);
    wav += std::string(samples * 2, '\0');
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes make four characters; missing bytes at the end count as zero and show as '='.
    // The 4844 bytes of a 2400-sample file give 1615 groups, 6460 characters, with one '='.
    for (std::size_t i = 0; i < wav.size(); i += 3) {
        // Without the cast a byte of 0x80 or more could be negative as a char, and its sign bits
        // would spill over the rest of the group.
        std::uint32_t n = static_cast<unsigned char>(wav[i]) << 16;
        if (i + 1 < wav.size()) n |= static_cast<unsigned char>(wav[i + 1]) << 8;
        if (i + 2 < wav.size()) n |= static_cast<unsigned char>(wav[i + 2]);
        out += k[(n >> 18) & 63];
        out += k[(n >> 12) & 63];
        out += i + 1 < wav.size() ? k[(n >> 6) & 63] : '=';
        out += i + 2 < wav.size() ? k[n & 63] : '=';
    }
    return out;
}

TEST_F(CallService, DictationTakesAWavOfAtLeast2400SamplesAt16kHz) {
    control({{"transcripts", {"Первая фраза.", "Вторая фраза."}}});
    auto first = command("desktop_transcribe_voice", {{"audio", wav_base64(2400, 16000)}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["text"], "Первая фраза.");
    EXPECT_EQ((*command("desktop_transcribe_voice", {{"audio", wav_base64(16000, 16000)}}))["text"],
              "Вторая фраза.");
    // Both prepared texts are used up by now, so only the type of the answer is checked.
    EXPECT_TRUE(
        (*command("desktop_transcribe_voice", {{"audio", wav_base64(16000, 16000)}}))["text"]
            .is_string());
    // One sample too few, then 200 ms that would be long enough but at the wrong rate, then no
    // audio, then text that is no WAV. All four get the same error.
    for (const auto& audio : {wav_base64(2399, 16000), wav_base64(4800, 24000), std::string(""),
                              std::string("not base64")}) {
        auto refused = command("desktop_transcribe_voice", {{"audio", audio}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "voice_audio_invalid");
    }
}

TEST_F(CallService, AudioCommandsReachTheSimulatedOutput) {
    // The playback id and the volume have no meaning for "outputs" and must neither be refused nor
    // show up in the request.
    auto outputs =
        sent("desktop_audio", {{"action", "outputs"}, {"playbackId", "x"}, {"volume", 5}});
    ASSERT_TRUE(outputs.answer) << outputs.answer.error();
    EXPECT_EQ(outputs.method + " " + outputs.path, "GET /v1/audio/outputs");
    EXPECT_EQ((*outputs.answer)["outputs"].size(), 2u);

    const std::string id(32, 'a');
    auto play =
        sent("desktop_audio",
             {{"action", "play"}, {"playbackId", id}, {"audio", wav_base64(240000, 24000)}});
    ASSERT_TRUE(play.answer) << play.answer.error();
    EXPECT_EQ((*play.answer)["status"], "playing");
    // 240000 samples at 24000 a second.
    EXPECT_EQ((*play.answer)["duration"], 10.0);
    auto state = sent("desktop_audio", {{"action", "state"}, {"playbackId", id}});
    EXPECT_EQ(state.path, "/v1/audio/state/" + id + "?visualize=false");
    auto shown =
        command("desktop_audio", {{"action", "state"}, {"playbackId", id}, {"visualize", true}});
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_TRUE(shown->contains("speech_pcm")) << shown->dump();
    EXPECT_EQ((*shown)["speech_pcm"]["sample_rate"], 24000);
    // 240 ms of 16-bit samples at 24 kHz, in Base64.
    EXPECT_EQ((*shown)["speech_pcm"]["data"].get<std::string>().size(), 15360u);

    // The command fills in generation_id and volume when they are left out, whereas the stop sent
    // by a close carries the playback id alone.
    auto stop = sent("desktop_audio", {{"action", "stop"}, {"playbackId", id}});
    EXPECT_EQ(Json::parse(stop.body_text),
              (Json{{"generation_id", nullptr}, {"playback_id", id}, {"volume", 1}}));
    // A playback the service has never heard of is reported as stopped and not as an error.
    EXPECT_EQ((*command("desktop_audio",
                        {{"action", "state"}, {"playbackId", std::string(32, 'b')}}))["status"],
              "stopped");
    auto big =
        sent("desktop_audio",
             {{"action", "play"}, {"playbackId", id}, {"audio", std::string(16'000'000, 'A')}});
    ASSERT_FALSE(big.answer);  // sent, and refused there: it is no WAV
    EXPECT_EQ(big.path, "/v1/audio/play");
}

TEST_F(CallService, TheVoiceReplyComesWholeOrInPages) {
    auto listed =
        command("desktop_chat_messages", {{"chatId", "chat-voice"}, {"before", ""}, {"limit", 50}});
    ASSERT_TRUE(listed) << listed.error();
    std::string message;
    // Without a break the last message with audio wins; any of them would do for this test.
    for (const auto& m : (*listed)["messages"])
        if (m.contains("response_meta") && m["response_meta"].value("has_omni_audio", false))
            message = m["id"];
    ASSERT_FALSE(message.empty());
    auto whole = sent("desktop_omni_audio", {{"chatId", "chat-voice"}, {"messageId", message}});
    ASSERT_TRUE(whole.answer) << whole.answer.error();
    EXPECT_EQ(whole.path, "/v1/chat/chats/chat-voice/omni/audio/" + message);
    const std::string sha = (*whole.answer)["audio"]["sha256"];
    EXPECT_TRUE((*whole.answer)["audio"]["data"].get<std::string>().starts_with("UklGR"));

    // Kept as Json because the end is marked by a null next_offset. Each page names the offset of
    // the next, so the test follows the service's own cuts instead of working them out.
    Json offset = 0;
    int pages = 0;
    while (!offset.is_null()) {
        auto page = sent("desktop_omni_audio",
                         {{"chatId", "chat-voice"}, {"messageId", message}, {"offset", offset}});
        ASSERT_TRUE(page.answer) << page.answer.error();
        EXPECT_EQ(page.path,
                  "/v1/chat/chats/chat-voice/omni/audio/" + message + "?offset=" + offset.dump());
        const Json& chunk = (*page.answer)["chunk"];
        EXPECT_EQ(chunk["sequence"], pages);
        EXPECT_EQ(chunk["sample_offset"], offset);
        EXPECT_LE(chunk["data"].get<std::string>().size(), 100000u);
        // The hash is that of the whole reply on every page, so a reader can tell that the pages
        // belong together.
        EXPECT_EQ((*page.answer)["audio"]["sha256"], sha);
        offset = chunk["next_offset"];
        ++pages;
    }
    // With a single page the passing on of offsets would not have been tried at all.
    EXPECT_GT(pages, 1);
}

// The window goes only when both states are known and neither reports active control. Viewing
// alone does not keep it, but a failed request does, since control might then still be going on.
TEST_F(CallService, TheStopWindowStaysWhileAnyControlRemains) {
    const std::string state = "/v1/computer/call/state";
    struct Case {
        Json rule;
        bool stays;
    };
    const Case cases[] = {
        {rule("GET", state, 200, R"({"active":true,"mode":"control"})"), true},
        {rule("GET", state, 200, R"({"active":true,"mode":"view"})"), false},
        {rule("GET", state, 500, R"({"detail":"boom"})"), true},
        {rule("GET", "/v1/computer/state", 200, R"({"active":true,"mode":"control"})"), true},
    };
    for (const auto& c : cases) {
        // Made anew in each round, because a case that closes the window leaves none for the next.
        ASSERT_TRUE(host_.create_window(
            {.label = "screen-stop", .url = "yuvoai://localhost/screen-stop.html"}));
        control({{"rules", {c.rule}}});
        close_stop_window_if_idle(app_);
        EXPECT_EQ(host_.has_window("screen-stop"), c.stays) << c.rule.dump();
        if (c.stays) {
            // A window that stayed is removed by hand, so that the next round can create one with
            // the same label.
            ASSERT_TRUE(host_.destroy_window("screen-stop"));
        }
    }
}

}  // namespace
}  // namespace yuvo::service_test

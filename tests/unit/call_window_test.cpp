// The call window, its registry and the commands of the call page, on the in-memory host.
// Nothing here reaches a service: the refusals answer before any request, and the close
// answers before its background requests (which find no service here) have run.
#include <gtest/gtest.h>

#include <mutex>

#include "main/settings/preferences.h"
#include "main/voice/voice_bodies.h"
#include "unit/app_fixture.h"
#include "unit/shell_fixture.h"

namespace yuvo {
namespace {

using shell_test::Profile;
using shell_test::TestApp;

// Each test gets a fresh fixture, so windows, events and registry entries never carry over. Tests
// drive commands through call(), then compare three separate records: the host's windows, the
// events it collected and the call registry.
struct CallTest : ::testing::Test {
    // Members are built in this order and destroyed in reverse, so the profile exists before the
    // app starts and outlives it.
    Profile profile;
    TestApp t;

    // The label names the window the command comes from. It matters because several commands
    // answer differently to "main" and to "call".
    Result<Json> call(const std::string& command, Json args, const std::string& label = "main") {
        return testing::call_and_wait(t.host, command, std::move(args), label);
    }
    // Saves a full set of default preferences with only the language changed. Run it before
    // opening a call, since the language goes into the page's address when the window is made.
    void set_language(const std::string& language) {
        auto prefs = default_preferences();
        prefs.language = language;
        ASSERT_TRUE(save_preferences(*t.app, prefs));
    }
    // A registry that cannot give its size yields 999, a count no test expects, so the comparison
    // fails instead of passing as an empty registry.
    std::size_t registered() { return t.state.call_registry.size().value_or(999); }
    // The call id the page was given.
    std::string call_id() {
        // at() throws when there is no call window, so a test that closes the window must copy the
        // id first.
        const std::string& url = t.host.windows.at("call").url;
        // 8 is the length of "call_id=", so the id starts right after the equals sign and runs up
        // to the next '&', the one before ui_locale.
        const auto from = url.find("call_id=") + 8;
        return url.substr(from, url.find('&', from) - from);
    }
    // Runs the main loop until `event` went to "main" (the clean-up's last step).
    bool wait_for_event(const std::string& event) {
        // The limit only bounds a failing run. A passing one returns on the first pass that sees
        // the event.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            t.host.drain();
            // The search starts at the first recorded event, so one that was sent before the wait
            // began counts too.
            for (const auto& e : t.host.events)
                if (e.event == event) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // One row of a refusal table: the command, its arguments, the label of the calling window and
    // the exact error code expected.
    struct Refusal {
        const char* command;
        Json args;
        const char* window;
        const char* error;
    };
    void expect_refusals(const std::vector<Refusal>& cases) {
        for (const auto& c : cases) {
            auto answer = call(c.command, c.args, c.window);
            // Names the failing row in the message. The cut at 200 characters keeps the rows with
            // over a million characters of audio from flooding the output.
            const std::string what = std::string(c.command) + " " + c.args.dump().substr(0, 200);
            // error() is only read once the answer is known to be a failure. An unexpected success
            // returns from this helper, so the later rows are not run, but the calling test goes
            // on.
            ASSERT_FALSE(answer) << what;
            EXPECT_EQ(answer.error(), c.error) << what;
        }
    }
    // Flattens each event to its name, a space and its payload as JSON, so a whole sequence can be
    // compared with plain strings, order included.
    std::vector<std::string> events_to_main() const {
        std::vector<std::string> out;
        for (const auto& e : t.host.events)
            if (e.label == "main") out.push_back(e.event + " " + e.payload.dump());
        return out;
    }
};

TEST_F(CallTest, AnOpenWithAnInvalidChatOrModeDoesNothingWhetherOrNotACallIsOpen) {
    // Each row breaks one thing. The mode is matched exactly, so "Voice" with a capital fails, and
    // the chat id may not be empty, hold a slash or be 161 characters long.
    const Json bad[] = {{{"chatId", "c1"}, {"mode", "Voice"}},
                        {{"chatId", "c1"}, {"mode", "audio"}},
                        {{"chatId", "c1"}, {"mode", ""}},
                        {{"chatId", std::string(161, 'c')}, {"mode", "voice"}},
                        {{"chatId", ""}, {"mode", "voice"}},
                        {{"chatId", "a/b"}, {"mode", "voice"}}};
    // The second pass runs with a call open. A valid open would then succeed by bringing the
    // window forward, so a refusal there shows that the arguments are checked before the existing
    // window is looked for.
    for (bool open : {false, true}) {
        if (open) {
            ASSERT_TRUE(call("desktop_open_call", {{"chatId", "c1"}, {"mode", "voice"}}));
        }
        // Counted after the valid open, so in the second pass the call window is already part of
        // the baseline.
        const auto windows = t.host.windows.size();
        for (const auto& args : bad) {
            auto answer = call("desktop_open_call", args);
            ASSERT_FALSE(answer) << args.dump();
            EXPECT_EQ(answer.error(), "call_request_invalid") << args.dump();
        }
        EXPECT_EQ(t.host.windows.size(), windows);
        EXPECT_EQ(registered(), open ? 1u : 0u);
    }
}

TEST_F(CallTest, AVoiceCallOpensItsPageInTheStoredLanguage) {
    set_language("en");
    auto answer = call("desktop_open_call", {{"chatId", "c:1"}, {"mode", "voice"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"active", true}}));
    const auto& w = t.host.windows.at("call");
    // The colon in the chat id must arrive percent-encoded: "c:1" becomes "c%3A1". The call id is
    // taken from this same address, so this line checks only its place; its form is checked next.
    EXPECT_EQ(w.url, "yuvoai://localhost/call.html?chat=c%3A1&mode=voice&call_id=" + call_id() +
                         "&ui_locale=en");
    // The id carries this process's number, for example "pick-4242-" followed by the rest when the
    // pid is 4242.
    EXPECT_TRUE(call_id().starts_with("pick-" + std::to_string(getpid()) + "-")) << call_id();
    EXPECT_EQ(w.title, "Voice call · YuvoAI");
    EXPECT_EQ(std::make_pair(w.spec.width, w.spec.height), std::make_pair(520, 720));
    EXPECT_EQ(std::make_pair(w.spec.min_width, w.spec.min_height), std::make_pair(440, 660));
    EXPECT_TRUE(w.spec.centered && w.spec.autoplay && w.visible);

    // The registry is asked with the plain chat id, not the encoded form from the address.
    auto state = t.state.call_registry.find(call_id(), "c:1");
    ASSERT_TRUE(state) << state.error();
    // The registry uses its own mode words: a page opened as "voice" is kept as "omni", and one
    // opened as "video" as "active".
    EXPECT_EQ((*state)->mode, "omni");
    EXPECT_FALSE((*state)->closed);
    // A lookup needs both halves to match. The right call id with another chat gives the same
    // error as an unknown call.
    EXPECT_EQ(t.state.call_registry.find(call_id(), "c:2").error(), "voice_closed");
}

TEST_F(CallTest, AVideoCallWithoutPreferencesIsRussianAndASecondOpenOnlyBringsItForward) {
    ASSERT_TRUE(call("desktop_open_call", {{"chatId", "chat-a"}, {"mode", "video"}}));
    // A copy, not a reference, because the live window is compared with it after the second open.
    const auto first = t.host.windows.at("call");
    EXPECT_EQ(first.title, "Видеозвонок · YuvoAI");
    EXPECT_TRUE(first.url.ends_with("&ui_locale=ru")) << first.url;
    EXPECT_EQ(std::make_pair(first.spec.width, first.spec.height), std::make_pair(520, 780));
    EXPECT_EQ((*t.state.call_registry.find(call_id(), "chat-a"))->mode, "active");

    // Hidden and unfocused by hand, so that both flags being true afterwards can only come from
    // the second open.
    t.host.windows.at("call").visible = false;
    t.host.windows.at("call").focused = false;
    // The chat and the mode both differ from the first call. The unchanged address, title and
    // height below therefore show that the second request's arguments were not applied to the open
    // window.
    auto again = call("desktop_open_call", {{"chatId", "chat-b"}, {"mode", "voice"}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, (Json{{"active", true}}));
    const auto& now = t.host.windows.at("call");
    EXPECT_TRUE(now.visible && now.focused);
    EXPECT_EQ(now.url, first.url);
    EXPECT_EQ(now.title, first.title);
    EXPECT_EQ(now.spec.height, 780);
    EXPECT_EQ(registered(), 1u);
}

TEST_F(CallTest, AWindowThatCannotBeMadeLeavesNoStateAndABrokenRegistryNoWindow) {
    // The host's own error text must come back unchanged as the command's answer.
    t.host.next_window_failure = "no display for you";
    auto failed = call("desktop_open_call", {{"chatId", "c1"}, {"mode", "voice"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no display for you");
    EXPECT_EQ(registered(), 0u);
    EXPECT_FALSE(t.host.has_window("call"));

    // Comes after the count above, which needs a working registry. From here only the host can
    // show that no window was left.
    t.state.call_registry.poison_for_test();
    auto broken = call("desktop_open_call", {{"chatId", "c1"}, {"mode", "voice"}});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "call_state_unavailable");
    EXPECT_FALSE(t.host.has_window("call"));
}

TEST_F(CallTest, TheStatusFollowsTheWindowNotTheRegistry) {
    EXPECT_EQ(*call("desktop_call_status", nullptr), (Json{{"active", false}}));
    ASSERT_TRUE(call("desktop_open_call", {{"chatId", "c1"}, {"mode", "voice"}}));
    EXPECT_EQ(*call("desktop_call_status", nullptr), (Json{{"active", true}}));
    // Destroys the window directly instead of through desktop_close_call, so nothing removes the
    // registry entry. That leaves one entry and no window, the one state in which the two sources
    // disagree.
    ASSERT_TRUE(t.host.destroy_window("call"));
    EXPECT_EQ(registered(), 1u);
    EXPECT_EQ(*call("desktop_call_status", nullptr), (Json{{"active", false}}));
}

TEST_F(CallTest, TheCallPagesCommandsRefuseOtherWindowsAndUnknownCalls) {
    ASSERT_TRUE(call("desktop_open_call", {{"chatId", "c1"}, {"mode", "voice"}}));
    const std::string id = call_id();
    const std::string long_chat(161, 'c');
    // The rows also fix the order of checks. The ticket request with the overlong chat id has no
    // callId at all and still answers "invalid_chat_id", so the chat id is judged first.
    expect_refusals({
        {"desktop_prepare_call",
         {{"chatId", "c1"}, {"callId", id}},
         "main",
         "call_window_required"},
        {"desktop_prepare_call", {{"chatId", "c2"}, {"callId", id}}, "call", "voice_closed"},
        {"desktop_prepare_call", {{"chatId", "c1"}, {"callId", "x"}}, "call", "voice_closed"},
        {"desktop_close_call", {{"chatId", "c1"}, {"callId", id}}, "main", "call_window_required"},
        {"desktop_close_call", {{"chatId", "c1"}, {"callId", "pick-0"}}, "call", "voice_closed"},
        {"desktop_call_updated", {{"chatId", "c1"}}, "main", "call_window_required"},
        {"desktop_omni_duplex_ticket", {{"chatId", long_chat}}, "call", "invalid_chat_id"},
        {"desktop_omni_duplex_ticket",
         {{"chatId", "/"}, {"callId", id}},
         "call",
         "invalid_chat_id"},
        {"desktop_omni_duplex_ticket",
         {{"chatId", "c1"}, {"callId", id}},
         "main",
         "call_window_required"},
        {"desktop_omni_duplex_ticket", {{"chatId", "c1"}, {"callId", ""}}, "call", "voice_closed"},
    });
    // Nothing was closed, sent or started.
    EXPECT_TRUE(t.host.has_window("call"));
    // The refused close requests must not have marked the call as closed on their way to the
    // error.
    EXPECT_FALSE((*t.state.call_registry.find(id, "c1"))->closed);
    EXPECT_TRUE(t.host.events.empty());
}

TEST_F(CallTest, ACallUpdateFromTheCallWindowGoesToMainUnchecked) {
    // The window is made directly on the host, so no call is registered. The update still goes
    // through, even with an empty chat id, because only the calling window matters.
    ASSERT_TRUE(t.host.create_window({.label = "call", .url = "yuvoai://localhost/call.html"}));
    auto answer = call("desktop_call_updated", {{"chatId", ""}}, "call");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(events_to_main(), std::vector<std::string>{R"(yuvo-call-updated {"chat_id":""})"});
}

TEST_F(CallTest, AClosedCallEndsAtOnceAndLeavesTheRegistryAfterTheSweep) {
    ASSERT_TRUE(call("desktop_open_call", {{"chatId", "c1"}, {"mode", "voice"}}));
    const std::string id = call_id();
    // The clean-up needs this lock, so holding it keeps the call in its state between close and
    // sweep. Without it the sweep could remove the entry before the checks below look at it.
    std::unique_lock sweep_waits(t.state.call_settings_lock);
    auto answer = call("desktop_close_call",
                       {{"chatId", "c1"}, {"callId", id}, {"sessionId", nullptr}}, "call");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_FALSE(t.host.has_window("call"));
    EXPECT_EQ(t.host.destroyed, std::vector<std::string>{"call"});
    EXPECT_EQ(events_to_main(), std::vector<std::string>{R"(yuvo-call-ended {"chat_id":"c1"})"});
    // Closed, and still found until the sweep: its other commands answer for themselves.
    auto state = t.state.call_registry.find(id, "c1");
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE((*state)->closed);

    // Must come before the wait: with the lock still held the sweep could not finish and the wait
    // would run out.
    sweep_waits.unlock();
    ASSERT_TRUE(wait_for_event("yuvo-call-updated"));
    EXPECT_EQ(events_to_main().back(), R"(yuvo-call-updated {"chat_id":"c1"})");
    // Main hears of the update only once the entry is gone, so the count can be checked without
    // further waiting.
    EXPECT_EQ(registered(), 0u);
}

TEST_F(CallTest, ASweepOnABrokenRegistryIsReportedAndMainIsStillTold) {
    ASSERT_TRUE(call("desktop_open_call", {{"chatId", "c1"}, {"mode", "video"}}));
    const std::string id = call_id();
    ::testing::internal::CaptureStderr();
    {
        // Holding the lock until the end of the block makes sure the registry is broken before the
        // sweep reaches it, yet after the close itself has succeeded.
        std::lock_guard sweep_waits(t.state.call_settings_lock);
        ASSERT_TRUE(call("desktop_close_call", {{"chatId", "c1"}, {"callId", id}}, "call"));
        t.state.call_registry.poison_for_test();
    }
    // The result is kept and checked only after the capture has ended, so a missing event does not
    // leave stderr redirected.
    const bool told = wait_for_event("yuvo-call-updated");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(told);
    EXPECT_NE(err.find("call_cleanup_failed: call_state_unavailable\n"), std::string::npos) << err;
}

TEST_F(CallTest, ArgumentChecksAnswerTheirCodeBeforeAnyRequest) {
    // Request, playback and generation ids are 32 hex digits. The rows try 31 and 33 characters
    // and a "g" in last place; an upper-case generation id is refused as well.
    const std::string h32(32, 'a'), H32(32, 'F');
    const Json big_audio = std::string(1'450'001, 'A');
    // Rows with two things wrong show which check wins. "stream_x" without a generationId answers
    // "audio_generation_invalid", and with a valid one "audio_action_invalid", so the generation
    // is checked before the action name. Likewise three empty ids in desktop_omni_observe answer
    // for the chat id.
    expect_refusals({
        {"desktop_omni_voice",
         {{"chatId", "c1"}, {"requestId", std::string(31, 'a')}, {"audio", ""}},
         "main",
         "desktop_voice_input_invalid"},
        {"desktop_omni_voice",
         {{"chatId", "c1"}, {"requestId", std::string(33, 'a')}, {"audio", ""}},
         "main",
         "desktop_voice_input_invalid"},
        {"desktop_omni_voice",
         {{"chatId", "c1"}, {"requestId", std::string(31, 'a') + "g"}, {"audio", ""}},
         "main",
         "desktop_voice_input_invalid"},
        {"desktop_omni_voice",
         {{"chatId", "c1"}, {"requestId", H32}, {"audio", big_audio}},
         "main",
         "desktop_voice_input_invalid"},
        {"desktop_omni_stream_ticket",
         {{"chatId", "a/b"}, {"requestId", h32}, {"audio", ""}},
         "main",
         "desktop_voice_input_invalid"},
        {"desktop_cancel_omni",
         {{"chatId", "c1"}, {"requestId", ""}},
         "main",
         "desktop_voice_input_invalid"},
        {"desktop_omni_observe",
         {{"chatId", ""}, {"requestId", ""}, {"sessionId", ""}},
         "main",
         "invalid_chat_id"},
        {"desktop_transcribe_voice", {{"audio", big_audio}}, "main", "desktop_voice_input_invalid"},
        {"desktop_omni_duplex_control",
         {{"chatId", std::string(161, 'c')}, {"action", "bogus"}, {"body", Json::object()}},
         "call",
         "desktop_duplex_input_invalid"},
        {"desktop_omni_duplex_control",
         {{"chatId", "c1"}, {"action", "Input"}, {"body", Json::object()}},
         "call",
         "desktop_duplex_input_invalid"},
        {"desktop_omni_duplex_control",
         {{"chatId", "c1"}, {"action", "close "}, {"body", Json::object()}},
         "call",
         "desktop_duplex_input_invalid"},
        {"desktop_omni_duplex_control",
         {{"chatId", "c1"}, {"action", "input"}, {"body", Json::array()}},
         "call",
         "desktop_duplex_input_invalid"},
        {"desktop_omni_duplex_control",
         {{"chatId", "c1"}, {"action", "ack"}, {"body", "x"}},
         "call",
         "desktop_duplex_input_invalid"},
        {"desktop_omni_duplex_control",
         {{"chatId", "c1"}, {"action", "ack"}, {"body", nullptr}},
         "call",
         "desktop_duplex_input_invalid"},
        {"desktop_audio", {{"action", "outputs"}}, "screen-stop", "audio_window_invalid"},
        {"desktop_audio",
         {{"action", "state"}, {"playbackId", h32}, {"volume", 1.5}},
         "main",
         "audio_volume_invalid"},
        {"desktop_audio",
         {{"action", "state"}, {"playbackId", std::string(31, 'a')}},
         "main",
         "audio_playback_invalid"},
        {"desktop_audio",
         {{"action", "state"}, {"playbackId", std::string(33, 'a')}},
         "main",
         "audio_playback_invalid"},
        {"desktop_audio",
         {{"action", "state"}, {"playbackId", std::string(31, 'a') + "g"}},
         "call",
         "audio_playback_invalid"},
        {"desktop_audio",
         {{"action", "stream_end"}, {"playbackId", h32}, {"generationId", std::string(32, 'A')}},
         "call",
         "audio_generation_invalid"},
        {"desktop_audio",
         {{"action", "stream_x"}, {"playbackId", h32}, {"generationId", h32}},
         "call",
         "audio_action_invalid"},
        {"desktop_audio",
         {{"action", "stream_x"}, {"playbackId", h32}},
         "call",
         "audio_generation_invalid"},
        {"desktop_audio",
         {{"action", "stream_append"},
          {"playbackId", h32},
          {"generationId", h32},
          {"audio", std::string(100'001, 'A')}},
         "call",
         "audio_playback_invalid"},
        {"desktop_audio",
         {{"action", "stream_start"}, {"playbackId", h32}, {"generationId", h32}, {"audio", ""}},
         "call",
         "audio_playback_invalid"},
        {"desktop_audio",
         {{"action", "play"},
          {"playbackId", h32},
          {"audio", "UklGRg"},
          {"outputId", std::string(1025, 'o')}},
         "call",
         "audio_playback_invalid"},
        {"desktop_audio",
         {{"action", "volume"}, {"playbackId", h32}, {"volume", -0.01}},
         "call",
         "audio_volume_invalid"},
        {"desktop_omni_audio",
         {{"chatId", "c1"}, {"messageId", "a/b"}},
         "main",
         "desktop_voice_input_invalid"},
        {"desktop_omni_audio",
         {{"chatId", "c1"}, {"messageId", std::string(161, 'm')}},
         "main",
         "desktop_voice_input_invalid"},
    });
}

TEST(DuplexCloseCommandId, IsTheCounterThenTheMillisecondsInLowerHex) {
    // The milliseconds come first in the arguments but last in the id. Each number is padded to 16
    // digits: 5 gives "0000000000000005" and 0x18c2f3a4b5c, eleven digits long, gets five leading
    // zeros.
    EXPECT_EQ(duplex_close_command_id(0x18c2f3a4b5c, 5), "00000000000000050000018c2f3a4b5c");
    EXPECT_EQ(duplex_close_command_id(0, 0), std::string(32, '0'));
    // The largest 64-bit value fills its 16 digits exactly, so it cannot spill into the counter's
    // half.
    EXPECT_EQ(duplex_close_command_id(~0ull, 0xABCull), "0000000000000abcffffffffffffffff");
    // Two closes in one millisecond differ in their first half.
    EXPECT_NE(duplex_close_command_id(7, 1).substr(0, 16),
              duplex_close_command_id(7, 2).substr(0, 16));
}

}  // namespace
}  // namespace yuvo

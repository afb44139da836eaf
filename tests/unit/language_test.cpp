/*
 * Follows a language change through the app: desktop_set_language checks the value, reads the
 * preferences, stores the new language if it differs, then renames the tray items and open windows
 * and sends an event. The tests look at each of these effects in the fake host and in the file,
 * and break the chain at different points to see what has already happened by then. The tray is
 * built first because the command fails without one.
 */
#include "main/shell/language.h"
#include "main/dispatch/call.h"
#include "main/shell/tray.h"
#include "unit/shell_fixture.h"

namespace yuvo {
namespace {

namespace fs = std::filesystem;
using shell_test::Profile;
using shell_test::read_file;
using shell_test::TestApp;
using shell_test::write_file;

// Goes through the command, not a direct call, so argument decoding is covered too.
Result<Json> set_language(TestApp& t, const std::string& language) {
    return t.invoke("desktop_set_language", {{"language", language}});
}

// Finds a tray label by its id, which stays the same while the label changes with the language. It
// needs a tray: after host.tray is reset it must not be called.
std::string item(const TestApp& t, const std::string& id) {
    for (const auto& i : t.host.tray->items)
        if (i.id == id) return i.label;
    return "(none)";
}

struct LanguageTest : testing::Test {
    Profile profile;
    TestApp t;
    // The assertion stops a test whose tray could not be built, before its body reads the items.
    void SetUp() override { ASSERT_TRUE(build_tray(*t.app)); }
};

TEST_F(LanguageTest, EnglishIsStoredAndEveryTextOnScreenFollows) {
    (void)t.host.create_window({.label = "call",
                                .url = "yuvoai://localhost/call.html?chat=c1&mode=voice&call_id=x",
                                .title = "Голосовой звонок · YuvoAI"});
    (void)t.host.create_window({.label = "screen-stop",
                                .url = "yuvoai://localhost/screen-stop.html?ui_locale=ru",
                                .title = "Управление · YuvoAI"});
    // Both windows were opened with Russian titles, so an English one can only come from this
    // command.
    auto answer = set_language(t, "en");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"language":"en"})");
    // There was no file before, so the other fields are written with their defaults.
    EXPECT_EQ(read_file(t.prefs_file()),
              R"({"schema":"yuvo.desktop.preferences.v1","onboarding_complete":false,)"
              R"("update_channel":"stable","language":"en"})");
    EXPECT_EQ(item(t, "open"), "Open YuvoAI");
    EXPECT_EQ(item(t, "quit"), "Quit");
    EXPECT_EQ(t.host.windows.at("call").title, "Voice call · YuvoAI");
    EXPECT_EQ(t.host.windows.at("screen-stop").title, "Stop control · YuvoAI");
    ASSERT_EQ(t.host.events.size(), 1u);
    // The event carries no window label, so it is not addressed to a single window.
    EXPECT_EQ(t.host.events[0].label, std::nullopt);
    EXPECT_EQ(t.host.events[0].event, "desktop-language-changed");
    EXPECT_EQ(t.host.events[0].payload, (Json{{"language", "en"}}));

    // And back.
    ASSERT_TRUE(set_language(t, "ru"));
    EXPECT_EQ(item(t, "open"), "Открыть YuvoAI");
    EXPECT_EQ(item(t, "quit"), "Выйти");
    EXPECT_EQ(t.host.windows.at("call").title, "Голосовой звонок · YuvoAI");
    EXPECT_EQ(t.host.windows.at("screen-stop").title, "Остановить управление · YuvoAI");
}

TEST_F(LanguageTest, TheStoredLanguageIsNotRewrittenButTheEventStillGoesOut) {
    ASSERT_TRUE(set_language(t, "ru"));
    EXPECT_FALSE(fs::exists(t.prefs_file()));  // "ru" is already the default
    EXPECT_EQ(t.host.events.size(), 1u);

    // This text has another key order than the one written in the first test and lacks
    // update_channel, so a rewrite would show even with the language unchanged.
    const std::string stored =
        R"({"onboarding_complete":true,"schema":"yuvo.desktop.preferences.v1","language":"en"})";
    write_file(t.prefs_file(), stored);
    ASSERT_TRUE(set_language(t, "en"));
    EXPECT_EQ(read_file(t.prefs_file()), stored);  // byte for byte: not written
    // The label changes although nothing was written: the texts follow the requested language, not
    // the act of storing.
    EXPECT_EQ(item(t, "quit"), "Quit");
    EXPECT_EQ(t.host.events.size(), 2u);
}

TEST_F(LanguageTest, AnythingButRuOrEnChangesNothing) {
    // The match is exact: letter case is not folded, spaces are not trimmed, and a region such as
    // "en-US" is not reduced to its language.
    for (const char* bad : {"EN", "en-US", " en", "en ", "", "Ru", "de"}) {
        EXPECT_EQ(set_language(t, bad).error(), "desktop_language_invalid") << bad;
    }
    EXPECT_FALSE(fs::exists(t.prefs_file()));
    EXPECT_TRUE(t.host.events.empty());
    EXPECT_EQ(item(t, "open"), "Открыть YuvoAI");
}

TEST_F(LanguageTest, AnUnreadableFileStopsTheCommandBeforeAnythingChanges) {
    // The text is sound JSON and its language is valid; only the channel "beta" is refused. The
    // preferences are checked as a whole, so one bad field blocks a change to another.
    const std::string broken =
        R"({"schema":"yuvo.desktop.preferences.v1","onboarding_complete":true,)"
        R"("update_channel":"beta","language":"ru"})";
    write_file(t.prefs_file(), broken);
    EXPECT_EQ(set_language(t, "en").error(), "desktop_update_channel_invalid");
    EXPECT_EQ(read_file(t.prefs_file()), broken);
    EXPECT_TRUE(t.host.events.empty());
    EXPECT_EQ(item(t, "open"), "Открыть YuvoAI");
}

TEST_F(LanguageTest, ATrayThatCannotBeRetitledFailsTheCommandAfterStoring) {
    // Storing comes before the tray, and the event after it. With the tray gone the command
    // reports an error, yet "en" is already in the file and no event has been sent.
    t.host.tray.reset();  // the tray icon went away
    EXPECT_EQ(set_language(t, "en").error(), "desktop_menu_unavailable");
    EXPECT_NE(read_file(t.prefs_file()).find(R"("language":"en")"), std::string::npos);
    EXPECT_TRUE(t.host.events.empty());
}

TEST(Language, VideoCallsAreToldApartByTheirAddress) {
    struct Case {
        const char* url;
        bool video;
    };
    // One mode=video is enough, even after mode=voice. Names and values are percent-decoded, so
    // vid%65o counts, but letter case matters and anything after "#" is not part of the query.
    const Case cases[] = {
        {"yuvoai://localhost/call.html?chat=c&mode=video&call_id=1&ui_locale=ru", true},
        {"yuvoai://localhost/call.html?mode=voice&mode=video", true},
        {"yuvoai://localhost/call.html?mod%65=vid%65o", true},
        {"yuvoai://localhost/call.html?chat=a&mode=voice", false},
        {"yuvoai://localhost/call.html?Mode=video", false},
        {"yuvoai://localhost/call.html?mode=Video", false},
        {"yuvoai://localhost/call.html?mode=video+", false},
        {"yuvoai://localhost/call.html", false},
        {"yuvoai://localhost/call.html#mode=video", false},
        {"not an address", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_video_call_url(c.url), c.video) << c.url;

    // The window below is opened without a title, so the video wording can only be derived from
    // its address, and must be again on the way back to Russian.
    Profile profile;
    TestApp t;
    ASSERT_TRUE(build_tray(*t.app));
    (void)t.host.create_window(
        {.label = "call", .url = "yuvoai://localhost/call.html?chat=c&mode=video&call_id=1"});
    ASSERT_TRUE(set_language(t, "en"));
    EXPECT_EQ(t.host.windows.at("call").title, "Video call · YuvoAI");
    ASSERT_TRUE(set_language(t, "ru"));
    EXPECT_EQ(t.host.windows.at("call").title, "Видеозвонок · YuvoAI");
}

}  // namespace
}  // namespace yuvo

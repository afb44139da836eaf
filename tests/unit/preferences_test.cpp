/*
 * Runs the preferences code on real files: strict reading, saving, the checks on file and folder,
 * and the choice of a text by the stored language. Tests that load or save make a Profile and then
 * a TestApp, put text or an obstacle at the app's preferences path, and compare the loaded record,
 * the error code or the bytes left on disk. Error codes are compared as exact strings, so renaming
 * one breaks these tests.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "main/settings/localized_text.h"
#include "main/settings/preferences.h"
#include "unit/shell_fixture.h"

namespace yuvo {
namespace {

namespace fs = std::filesystem;
using shell_test::Profile;
using shell_test::read_file;
using shell_test::TestApp;
using shell_test::write_file;

// Serves both as input that must load and as the exact bytes a save must produce, so key order and
// the lack of spaces matter. Apart from the schema, its values differ from the defaults, so a load
// that fell back to them would show.
const std::string kValid = R"({"schema":"yuvo.desktop.preferences.v1","onboarding_complete":true,)"
                           R"("update_channel":"candidate","language":"en"})";

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    // Directory iteration has no defined order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Preferences, MissingFileReadsAsDefaultsAndCreatesNothing) {
    Profile profile;
    TestApp t;
    auto prefs = load_preferences(*t.app);
    ASSERT_TRUE(prefs) << prefs.error();
    EXPECT_EQ(prefs->schema, "yuvo.desktop.preferences.v1");
    EXPECT_FALSE(prefs->onboarding_complete);
    EXPECT_EQ(prefs->update_channel, "stable");
    // With no file the language is "ru", whereas a file that lacks the key reads as an empty
    // language, as the next test shows.
    EXPECT_EQ(prefs->language, "ru");
    // Reading must not even create the folder.
    EXPECT_FALSE(fs::exists(t.prefs_file().parent_path()));
}

TEST(Preferences, ReadsTheFileByTheStrictRules) {
    // A row that stops early expects what a file with only the two required keys gives: onboarding
    // as false, the stable channel and an empty language.
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // nullptr: reads
        bool onboarding = false;
        const char* channel = "stable";
        const char* language = "";
    };
    // Left open on purpose: each row adds the onboarding value and the closing brace.
    const std::string head = R"({"schema":"yuvo.desktop.preferences.v1","onboarding_complete":)";
    // Bytes that are not UTF-8 have a code of their own, apart from text that breaks the JSON or
    // record rules. ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids. An optional
    // key may be absent but not null. A key in other case counts as unknown and is ignored. The
    // channel must be a known value, while the language may be any string, so "de" loads.
    const Case cases[] = {
        {"whole record", kValid, nullptr, true, "candidate", "en"},
        {"line break after", kValid + "\n", nullptr, true, "candidate", "en"},
        {"white space around", " \t\r\n" + kValid + " \r\n\t", nullptr, true, "candidate", "en"},
        {"text after", kValid + "x", "desktop_preferences_invalid"},
        {"second value", kValid + "{}", "desktop_preferences_invalid"},
        {"byte-order mark", "\xEF\xBB\xBF" + kValid, "desktop_preferences_invalid"},
        {"not UTF-8", head + "false,\"language\":\"\xFF\"}", "desktop_preferences_unreadable"},
        {"surrogate in UTF-8", head + "false,\"language\":\"\xED\xA0\x80\"}",
         "desktop_preferences_unreadable"},
        {"only the two required", head + "false}", nullptr, false, "stable", ""},
        {"unknown key kept out", head + R"(false,"theme":{"a":[1,2]}})", nullptr},
        // JSON lets a name repeat; only the four keys of the record must not.
        {"unknown key twice", head + R"(true,"theme":"dark","theme":1,"language":"en"})", nullptr,
         true, "stable", "en"},
        {"repeat inside an unknown value",
         head + R"(false,"x":{"language":"de","language":"de"},"language":"en"})", nullptr, false,
         "stable", "en"},
        {"onboarding as text", head + R"("true"})", "desktop_preferences_invalid"},
        {"onboarding missing", R"({"schema":"yuvo.desktop.preferences.v1"})",
         "desktop_preferences_invalid"},
        {"onboarding null", head + "null}", "desktop_preferences_invalid"},
        {"schema missing", R"({"onboarding_complete":false})", "desktop_preferences_invalid"},
        {"language twice", head + R"(false,"language":"en","language":"en"})",
         "desktop_preferences_invalid"},
        {"channel twice", head + R"(false,"update_channel":"stable","update_channel":"stable"})",
         "desktop_preferences_invalid"},
        {"schema twice, apart",
         head + R"(false,"schema":"yuvo.desktop.preferences.v1","x":1,"x":2})",
         "desktop_preferences_invalid"},
        {"language null", head + R"(false,"language":null})", "desktop_preferences_invalid"},
        {"channel a number", head + R"(false,"update_channel":1})", "desktop_preferences_invalid"},
        {"key in other case", head + R"(false,"Language":"en"})", nullptr, false, "stable", ""},
        {"not an object", R"(["schema"])", "desktop_preferences_invalid"},
        {"empty", "", "desktop_preferences_invalid"},
        {"channel in capitals", head + R"(false,"update_channel":"Stable"})",
         "desktop_update_channel_invalid"},
        {"other language reads", head + R"(true,"language":"de"})", nullptr, true, "stable", "de"},
        {"schema version 2",
         R"({"schema":"yuvo.desktop.preferences.v2","onboarding_complete":true})",
         "desktop_preferences_schema_invalid"},
        {"schema tested before channel",
         R"({"schema":"x","onboarding_complete":true,"update_channel":"beta"})",
         "desktop_preferences_schema_invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile;
        TestApp t;
        write_file(t.prefs_file(), c.text);
        auto prefs = load_preferences(*t.app);
        if (c.error) {
            ASSERT_FALSE(prefs);
            EXPECT_EQ(prefs.error(), c.error);
            // A refused file yields no record to compare.
            continue;
        }
        ASSERT_TRUE(prefs) << prefs.error();
        EXPECT_EQ(prefs->onboarding_complete, c.onboarding);
        EXPECT_EQ(prefs->update_channel, c.channel);
        EXPECT_EQ(prefs->language, c.language);
    }
}

TEST(Preferences, OnlyAnOrdinaryFileOfAtMost64KiBIsRead) {
    Profile profile;
    TestApp t;
    const fs::path file = t.prefs_file();

    // Puts a directory at the file's own path. The parent folders made here stay after the remove
    // below, and the symlink needs them.
    fs::create_directories(file);
    EXPECT_EQ(load_preferences(*t.app).error(), "desktop_preferences_file_invalid");
    fs::remove(file);

    const fs::path target = profile.root / "elsewhere.json";
    write_file(target, kValid);
    // The link leads to a valid record, so the refusal can only come from the link itself. Saving
    // must refuse as well, and the target must keep its text.
    fs::create_symlink(target, file);
    EXPECT_EQ(load_preferences(*t.app).error(), "desktop_preferences_file_invalid");
    EXPECT_EQ(save_preferences(*t.app, default_preferences()).error(),
              "desktop_preferences_file_invalid");
    EXPECT_EQ(read_file(target), kValid);
    fs::remove(file);

    // White space after the record is allowed, so padding changes nothing but the size: 65536
    // bytes load, and one more is refused.
    write_file(file, kValid + std::string(65536 - kValid.size(), ' '));
    EXPECT_TRUE(load_preferences(*t.app));
    write_file(file, kValid + std::string(65537 - kValid.size(), ' '));
    EXPECT_EQ(load_preferences(*t.app).error(), "desktop_preferences_file_invalid");
    // Saving does not replace an oversized file either; its size stays as it was.
    EXPECT_EQ(save_preferences(*t.app, default_preferences()).error(),
              "desktop_preferences_file_invalid");
    EXPECT_EQ(fs::file_size(file), 65537u);
}

TEST(Preferences, SavesExactlyTheFourKeysInOrderAndDropsUnknownOnes) {
    Profile profile;
    TestApp t;
    // The keys stand in another order than a save writes them, and "theme" is unknown. The byte
    // comparison below therefore covers both the reordering and the dropping.
    write_file(t.prefs_file(),
               R"({"theme":"dark","language":"ru","schema":"yuvo.desktop.preferences.v1",)"
               R"("onboarding_complete":false})");
    auto prefs = load_preferences(*t.app);
    ASSERT_TRUE(prefs) << prefs.error();
    prefs->onboarding_complete = true;
    prefs->update_channel = "candidate";
    prefs->language = "en";
    ASSERT_TRUE(save_preferences(*t.app, *prefs));
    EXPECT_EQ(read_file(t.prefs_file()), kValid);
    // No temporary file is left beside it.
    EXPECT_EQ(folder_entries(t.prefs_file().parent_path()),
              std::vector<std::string>{"desktop-preferences-v1.json"});
}

TEST(Preferences, WritesStandardJsonEscapes) {
    auto text = serialize_preferences(
        {"yuvo.desktop.preferences.v1", false, "stable", "q\"b\\s\n\x01\xC3\xA9"});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"schema":"yuvo.desktop.preferences.v1","onboarding_complete":false,)"
                     R"("update_channel":"stable","language":"q\"b\\s\n\u0001)"
                     "\xC3\xA9\"}");
    // A string that is not UTF-8 fails the whole call instead of being written with replaced
    // characters.
    EXPECT_EQ(serialize_preferences({"s", false, "stable", "\xFF"}).error(),
              "desktop_preferences_serialize_failed");
}

TEST(Preferences, FirstSaveCreatesTheFolder) {
    Profile profile;
    TestApp t;
    // Without this check the test could pass on a folder that was there already.
    ASSERT_FALSE(fs::exists(t.prefs_file().parent_path()));
    ASSERT_TRUE(save_preferences(*t.app, default_preferences()));
    EXPECT_EQ(read_file(t.prefs_file()),
              R"({"schema":"yuvo.desktop.preferences.v1","onboarding_complete":false,)"
              R"("update_channel":"stable","language":"ru"})");
}

TEST(Preferences, RefusesALinkedFolderAndAFolderThatCannotBeMade) {
    Profile profile;
    TestApp t;
    const fs::path folder = t.prefs_file().parent_path();
    fs::create_directories(profile.root / "real");
    // A linked folder is refused even though it leads to a real directory, and nothing may be
    // created behind the link.
    fs::create_symlink(profile.root / "real", folder);
    EXPECT_EQ(save_preferences(*t.app, default_preferences()).error(),
              "desktop_preferences_dir_symlink_denied");
    EXPECT_TRUE(fs::is_empty(profile.root / "real"));
    // Removes the link and not its target, which frees the path for the plain file that blocks the
    // folder next.
    fs::remove(folder);

    write_file(folder, "a file where the folder belongs");
    EXPECT_EQ(save_preferences(*t.app, default_preferences()).error(),
              "desktop_preferences_dir_failed");
}

TEST(Preferences, AFailedSaveLeavesThePreviousFileAsItWas) {
    Profile profile;
    TestApp t;
    write_file(t.prefs_file(), kValid);
    // Static, because the lambda stands in for the rename function and captures nothing; a local
    // variable could not be reached from it.
    static std::string written;
    auto failing_rename = [](const char* from, const char*) {
        written = read_file(from);  // the new text was complete when the step failed
        // Fails the way rename does, with -1 and errno set, without moving anything.
        errno = EIO;
        return -1;
    };
    auto result = write_preferences_file(t.prefs_file(), default_preferences(), failing_rename);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "desktop_preferences_write_failed");
    EXPECT_EQ(written, R"({"schema":"yuvo.desktop.preferences.v1","onboarding_complete":false,)"
                       R"("update_channel":"stable","language":"ru"})");
    // The old record must be intact and the temporary file gone, so a failed save leaves the
    // folder as it found it.
    EXPECT_EQ(read_file(t.prefs_file()), kValid);
    EXPECT_EQ(folder_entries(t.prefs_file().parent_path()),
              std::vector<std::string>{"desktop-preferences-v1.json"});
    EXPECT_TRUE(load_preferences(*t.app));
}

TEST(Preferences, LocalizedTextIsEnglishOnlyForExactlyEn) {
    struct Case {
        const char* stored;  // nullptr: no file
        const char* expected;
    };
    // Also left open: each row adds the rest of the object with its closing brace.
    const std::string head =
        R"({"schema":"yuvo.desktop.preferences.v1","onboarding_complete":true)";
    // Russian is the fallback for everything but an exact "en", so "EN" and a missing key give it
    // too. In the last row the language is "en", but the unknown channel makes the whole file fail
    // to load.
    const Case cases[] = {
        {nullptr, "Выйти"},
        {R"(,"language":"en"})", "Quit"},
        {R"(,"language":"ru"})", "Выйти"},
        {R"(,"language":"EN"})", "Выйти"},
        {R"(,"language":"de"})", "Выйти"},
        {"}", "Выйти"},
        {R"(,"language":"en","update_channel":"beta"})", "Выйти"},  // unreadable file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "no file");
        Profile profile;
        TestApp t;
        if (c.stored) write_file(t.prefs_file(), head + c.stored);
        EXPECT_EQ(localized_text(*t.app, "Выйти", "Quit"), c.expected);
    }
}

TEST(Preferences, PathFollowsTheConfigFolderAndFailsWithoutOne) {
    Profile profile;
    // The XDG rules have relative paths ignored, so the path falls back to .config under HOME,
    // giving $HOME/.config/id/desktop-preferences-v1.json.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(*preferences_path("id"),
              std::string(getenv("HOME")) + "/.config/id/" + "desktop-preferences-v1.json");
    unsetenv("XDG_CONFIG_HOME");
    // HOME goes only now, because the expectation above reads it. With both variables unset there
    // is no folder to derive, and the call reports that instead of guessing a path.
    unsetenv("HOME");
    EXPECT_EQ(preferences_path("id").error(), "desktop_preferences_path_unavailable");
}

}  // namespace
}  // namespace yuvo

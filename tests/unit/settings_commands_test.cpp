/*
 * Calls the settings commands by name on a test app and checks both their answers and the files
 * they leave in the config folder. Tests that invoke commands make a Profile first and a TestApp
 * after it. The commands meet in three places: the preferences file, the start-at-login entry and
 * the slot for a staged update. Much of the checking is about order, that is, what has already
 * been changed or is still untouched when a later step fails. One test needs no app and reads the
 * Exec line back as a launcher would.
 */
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include "host/autostart.h"
#include "main/dispatch/call.h"
#include "main/shell/app_state.h"
#include "main/shell/autostart.h"
#include "main/shell/update_channel.h"
#include "support/probes.h"
#include "unit/shell_fixture.h"

namespace yuvo {
namespace {

using test_support::StagedProbe;

namespace fs = std::filesystem;
using shell_test::Profile;
using shell_test::read_file;
using shell_test::TestApp;
using shell_test::write_file;

// Looks the variable up on each call, so it may only be used while XDG_CONFIG_HOME is set.
fs::path autostart_file() {
    return fs::path(getenv("XDG_CONFIG_HOME")) / "autostart" / "yuvoai-desktop.desktop";
}

// A staged update whose file is a pipe: the write end sees the read end close when the
// update is dropped.
bool slot_filled(ManagedState& state) {
    // When the slot gives no answer at all, it counts as not filled.
    return state.pending_update.with([](std::optional<StagedUpdate>& s) { return s.has_value(); })
        .value_or(false);
}

TEST(AppState, FreshProfileAnswersTheFourteenKeysAndCreatesNothing) {
    Profile profile;
    TestApp t;
    auto state = t.invoke("desktop_app_state");
    ASSERT_TRUE(state) << state.error();
    // The whole answer is compared as text, so an additional key fails the test just as a missing
    // one does.
    const Json expected = {
        {"ok", true},
        {"version", "0.2.85"},
        {"platform", "windows"},
        {"local_projects_supported", true},
        {"native_screen_supported", false},
        {"workspace_capability_opt_in", true},
        {"workspace_git_supported", false},
        {"mcp_stdio_supported", false},
        {"onboarding_complete", false},
        {"autostart", false},
        {"autostart_status_error", false},
        {"background_start", false},
        {"tray", true},
        {"update_channel", "stable"},
    };
    EXPECT_EQ(state->dump(), expected.dump());
    // Asking for the state must not write default preferences or create folders.
    EXPECT_TRUE(fs::is_empty(profile.config()));

    // The flag comes from this app's own command line; the profile is the same as before.
    TestApp background({"/opt/y/yuvoai-desktop", "--background"});
    EXPECT_EQ(background.invoke("desktop_app_state")->at("background_start"), true);
}

TEST(AppState, PreferencesErrorsPassThrough) {
    Profile profile;
    TestApp t;
    // The schema is not the expected one, so the file must be refused even though its other key is
    // well formed.
    write_file(t.prefs_file(), R"({"schema":"other","onboarding_complete":true})");
    EXPECT_EQ(t.invoke("desktop_app_state").error(), "desktop_preferences_schema_invalid");
    auto done = t.invoke("desktop_complete_onboarding", {{"autostart", true}});
    EXPECT_EQ(done.error(), "desktop_preferences_schema_invalid");
    // The start-at-login choice was applied before the read failed.
    EXPECT_TRUE(fs::exists(autostart_file()));
    // A file with a foreign schema is left as it was and not overwritten with defaults.
    EXPECT_EQ(read_file(t.prefs_file()), R"({"schema":"other","onboarding_complete":true})");
}

TEST(Onboarding, EnablesStartAtLoginAndMarksTheOnboardingComplete) {
    Profile profile;
    TestApp t;
    auto done = t.invoke("desktop_complete_onboarding", {{"autostart", true}});
    ASSERT_TRUE(done) << done.error();
    // The warning key is present even when nothing went wrong, and is null then.
    EXPECT_EQ(done->dump(), (Json{{"ok", true},
                                  {"onboarding_complete", true},
                                  {"autostart", true},
                                  {"autostart_warning", nullptr}})
                                .dump());
    const std::string entry = read_file(autostart_file());
    EXPECT_NE(entry.find("\nName=YuvoAI Desktop\n"), std::string::npos) << entry;
    auto exec = entry.find("\nExec=");
    ASSERT_NE(exec, std::string::npos);
    // exec points at the line break before "Exec=", so 6 characters are skipped, and the search
    // for the end starts one further on to avoid finding that same break. With exec at 10 and the
    // next break at 40, the text starts at 16 and is 24 long.
    std::string line = entry.substr(exec + 6, entry.find('\n', exec + 1) - exec - 6);
    EXPECT_TRUE(line.ends_with(" --background")) << line;

    auto state = t.invoke("desktop_app_state");
    EXPECT_EQ(state->at("onboarding_complete"), true);
    EXPECT_EQ(state->at("autostart"), true);
    // Channel and language were never chosen, so they are written with their defaults, and the
    // order of the keys is part of the check.
    EXPECT_EQ(read_file(t.prefs_file()),
              R"({"schema":"yuvo.desktop.preferences.v1","onboarding_complete":true,)"
              R"("update_channel":"stable","language":"ru"})");

    // Choosing off afterwards removes the entry; the file is written again all the same.
    fs::remove(t.prefs_file());
    done = t.invoke("desktop_complete_onboarding", {{"autostart", false}});
    EXPECT_EQ(done->at("autostart"), false);
    EXPECT_TRUE(done->at("autostart_warning").is_null());
    EXPECT_FALSE(fs::exists(autostart_file()));
    EXPECT_TRUE(fs::exists(t.prefs_file()));
}

TEST(StartAtLogin, AHiddenEntryIsOffAndEnablingShowsItAgain) {
    Profile profile;
    TestApp t;
    // The blanks around the equals sign are deliberate: the key must be recognised with them too.
    write_file(autostart_file(),
               "[Desktop Entry]\nType=Application\nName=YuvoAI Desktop\nExec=x\nHidden = true\n");
    EXPECT_EQ(*autostart_status(), false);
    auto set = t.invoke("desktop_set_autostart", {{"enabled", true}});
    EXPECT_EQ(set->dump(), (Json{{"ok", true}, {"autostart", true}}).dump());
    // Enabling must not leave the old key behind, or the entry would stay switched off.
    EXPECT_EQ(read_file(autostart_file()).find("Hidden"), std::string::npos);

    // Hidden in another group does not count.
    write_file(autostart_file(), "[Desktop Entry]\nName=YuvoAI Desktop\n[Other]\nHidden=true\n");
    EXPECT_EQ(*autostart_status(), true);

    set = t.invoke("desktop_set_autostart", {{"enabled", false}});
    EXPECT_EQ(set->dump(), (Json{{"ok", true}, {"autostart", false}}).dump());
    EXPECT_FALSE(fs::exists(autostart_file()));
    // Turning it off when there is no entry is a success, so the command can be repeated.
    set = t.invoke("desktop_set_autostart", {{"enabled", false}});
    EXPECT_EQ(set->at("autostart"), false);
}

// Root reads any folder whatever its mode, so the folder is made unreadable by putting a
// regular file where it belongs.
TEST(StartAtLogin, AnUnreadableAutostartFolderIsReportedNotFatal) {
    Profile profile;
    TestApp t;
    // Looking below a regular file fails in another way than a missing entry does, and that
    // difference separates "off" from "unknown".
    write_file(profile.config() / "autostart", "not a folder");

    auto state = t.invoke("desktop_app_state");
    ASSERT_TRUE(state) << state.error();
    // An unknown status is shown as off, and the separate error flag tells it from a real off.
    EXPECT_EQ(state->at("autostart"), false);
    EXPECT_EQ(state->at("autostart_status_error"), true);

    for (bool enabled : {true, false})
        EXPECT_EQ(t.invoke("desktop_set_autostart", {{"enabled", enabled}}).error(),
                  "desktop_autostart_status_failed");

    // Here the failure becomes a warning inside a successful answer, where desktop_set_autostart
    // returns it as an error. Onboarding has to finish even if start at login cannot be changed.
    auto done = t.invoke("desktop_complete_onboarding", {{"autostart", false}});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->at("autostart_warning"), "desktop_autostart_status_failed");
    EXPECT_EQ(done->at("autostart"), false);
    // Enabling cannot make the folder either.
    done = t.invoke("desktop_complete_onboarding", {{"autostart", true}});
    EXPECT_EQ(done->at("autostart_warning"), "desktop_autostart_enable_failed");
    EXPECT_EQ(done->at("onboarding_complete"), true);
    EXPECT_EQ(t.invoke("desktop_app_state")->at("onboarding_complete"), true);
}

// The Exec quoting rules read strictly: inside double quotes a backslash may only precede
// one of " ` $ \, and those four may not stand bare. GLib's splitter is more lenient, so it
// alone would let a bare "$" or backtick through. nullopt: not a valid Exec value.
std::optional<std::vector<std::string>> strict_exec_args(std::string_view value) {
    std::vector<std::string> args;
    std::string current;
    // in_arg is kept apart from the text gathered so far, so that an empty quoted argument still
    // counts as one.
    bool in_arg = false, quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (quoted) {
            // Closing the quotes does not end the argument: "a b"c is the single argument a bc,
            // and only a space outside quotes ends it.
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                // The end is tested first, so a trailing backslash never leads to a read past the
                // value.
                if (i + 1 == value.size() ||
                    std::string_view("\"`$\\").find(value[i + 1]) == std::string_view::npos)
                    return std::nullopt;
                // Moves on to the escaped character and takes it literally, so the next round does
                // not see it as special.
                current += value[++i];
            } else if (c == '`' || c == '$') {
                return std::nullopt;
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ') {
            // Several spaces in a row add no empty arguments.
            if (in_arg) args.push_back(current);
            current.clear();
            in_arg = false;
        } else if (c == '"') {
            quoted = in_arg = true;
        } else if (std::string_view("\t\n'\\><~|&;$*?#()`").find(c) != std::string_view::npos) {
            return std::nullopt;  // reserved outside quotes
        } else {
            current += c;
            in_arg = true;
        }
    }
    // Quotes left open make the whole value invalid.
    if (quoted) return std::nullopt;
    // The last argument has no space behind it to end it.
    if (in_arg) args.push_back(current);
    return args;
}

// The launcher's own reading of the Exec line (GLib: key-file unescaping, then shell-style
// splitting, then "%%") must give back the path as one argument and "--background".
TEST(StartAtLogin, ExecLineGivesBackTheExactProgramPath) {
    // Each path strains a different layer. A backslash has to be doubled for the quoting and each
    // of those doubled again for the key file, so one in the path becomes four in the entry; a
    // percent sign becomes two.
    const std::string paths[] = {
        "/opt/yuvoai/yuvoai-desktop",
        "/opt/Yuvo AI/yuvoai-desktop",
        "/opt/a\"b/c",
        "/opt/$(touch x)/`id`/y",
        "/opt/back\\slash/x",
        "/opt/100%/x%f",
        "/opt/semi;colon&amp|pipe>gt<lt~tilde*?#()'quote'",
        "/opt/tab\there/new\nline",
        "/opt/ends-with\\",
        "/opt/slash-quote\\\"/x",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        std::string exec = host::desktop_entry_exec(path, {"--background"});
        std::string file = "[Desktop Entry]\nExec=" + exec + "\n";
        GKeyFile* keys = g_key_file_new();
        ASSERT_TRUE(
            g_key_file_load_from_data(keys, file.data(), file.size(), G_KEY_FILE_NONE, nullptr));
        // This getter undoes the key file's own escapes, which is the first of the layers a
        // launcher removes.
        gchar* value = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(value, nullptr);
        std::string unescaped;
        for (const char* p = value; *p; ++p) {
            unescaped += *p;
            // Two percent signs stand for one, so 100%%/x%%f becomes 100%/x%f. A single one would
            // start a field code that a launcher replaces, so it must not occur.
            if (*p == '%' && p[1] == '%')
                ++p;
            else if (*p == '%')
                FAIL() << "field code left in " << value;
        }
        gint argc = 0;
        gchar** argv = nullptr;
        // The strict reading and GLib's must agree on the same two arguments.
        auto strict = strict_exec_args(unescaped);
        ASSERT_TRUE(strict) << unescaped;
        EXPECT_EQ(*strict, (std::vector<std::string>{path, "--background"}));
        ASSERT_TRUE(g_shell_parse_argv(unescaped.c_str(), &argc, &argv, nullptr)) << unescaped;
        ASSERT_EQ(argc, 2);
        EXPECT_EQ(argv[0], path);
        EXPECT_STREQ(argv[1], "--background");
        // GLib allocated the argument list, the string and the key file, and each has its own
        // function to free it.
        g_strfreev(argv);
        g_free(value);
        g_key_file_free(keys);
    }
}

TEST(UpdateChannel, OnlyTheTwoChannelsAreStoredAndAStagedUpdateIsDropped) {
    Profile profile;
    TestApp t;
    StagedProbe probe;
    (void)t.state.pending_update.with([&](std::optional<StagedUpdate>& s) {
        s = probe.make("stable");
        return true;
    });
    // The name must match exactly: other case, a trailing space and an empty text are all refused.
    for (const char* bad : {"beta", "Stable", "", "stable ", "CANDIDATE"}) {
        EXPECT_EQ(t.invoke("desktop_set_update_channel", {{"channel", bad}}).error(),
                  "desktop_update_channel_invalid")
            << bad;
    }
    // A refused channel must be turned away before anything changes, so no file is written and the
    // staged update stays.
    EXPECT_FALSE(fs::exists(t.prefs_file()));
    EXPECT_TRUE(slot_filled(t.state));
    EXPECT_FALSE(probe.dropped());

    auto set = t.invoke("desktop_set_update_channel", {{"channel", "candidate"}});
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->dump(), (Json{{"ok", true}, {"update_channel", "candidate"}}).dump());
    EXPECT_EQ(t.invoke("desktop_app_state")->at("update_channel"), "candidate");
    EXPECT_FALSE(slot_filled(t.state));
    // An empty slot alone would not prove that the update was let go; the probe sees that its file
    // was really closed.
    EXPECT_TRUE(probe.dropped());

    // The same channel again still writes and still discards.
    StagedProbe again;
    (void)t.state.pending_update.with([&](std::optional<StagedUpdate>& s) {
        s = again.make("candidate");
        return true;
    });
    // Removed first, so that its return proves a write even though the channel is the same.
    fs::remove(t.prefs_file());
    ASSERT_TRUE(t.invoke("desktop_set_update_channel", {{"channel", "candidate"}}));
    EXPECT_TRUE(fs::exists(t.prefs_file()));
    EXPECT_TRUE(again.dropped());
}

TEST(UpdateChannel, ReadFailureKeepsTheStagedUpdateAndPoisonIsReportedAfterSaving) {
    Profile profile;
    TestApp t;
    StagedProbe probe;
    (void)t.state.pending_update.with([&](std::optional<StagedUpdate>& s) {
        s = probe.make("stable");
        return true;
    });
    const std::string foreign =
        R"({"schema":"yuvo.desktop.preferences.v2","onboarding_complete":true})";
    write_file(t.prefs_file(), foreign);
    EXPECT_EQ(t.invoke("desktop_set_update_channel", {{"channel", "stable"}}).error(),
              "desktop_preferences_schema_invalid");
    // The unreadable preferences stop the command first: the file keeps its text and the staged
    // update is not touched.
    EXPECT_EQ(read_file(t.prefs_file()), foreign);
    EXPECT_FALSE(probe.dropped());

    fs::remove(t.prefs_file());
    // With the slot poisoned, the preference is saved before the slot is reached. The caller gets
    // an error although the new channel is already in the file.
    t.state.pending_update.poison_for_test();
    EXPECT_EQ(t.invoke("desktop_set_update_channel", {{"channel", "candidate"}}).error(),
              "desktop_update_state_poisoned");
    EXPECT_NE(read_file(t.prefs_file()).find(R"("update_channel":"candidate")"), std::string::npos);
    // The staged update could not be taken out of the poisoned slot, so it is still held.
    EXPECT_FALSE(probe.dropped());
}

}  // namespace
}  // namespace yuvo

/*
 * Loads and saves the settings as one whole record. Loading resolves the path, checks the file's
 * metadata, reads it under a size cap, checks the UTF-8 and then parses it. Saving serializes
 * first, writes a temporary file and renames it over the target. Each stage fails with a short
 * text code that is passed up unchanged, so the caller sees which kind of step failed.
 */
#include "main/settings/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/file_io.h"
#include "common/strict_json.h"
#include "common/unicode.h"
#include "common/unique_fd.h"
#include "main/settings/config_dir.h"

namespace yuvo {

namespace {

// The cap is tested after each append, so at most one extra piece is held in memory. Eight full
// pieces of 8,192 bytes make exactly 65,536 and pass; one byte more fails.
Result<std::string> read_capped(int fd) {
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("desktop_preferences_unreadable");
        }
        if (n == 0) return text;
        text.append(buf, static_cast<std::size_t>(n));
        // Grew after the size check: the same verdict the check would have given.
        if (text.size() > kPreferencesMaxBytes) return fail("desktop_preferences_file_invalid");
    }
}

}  // namespace

DesktopPreferences default_preferences() {
    return DesktopPreferences{std::string(kPreferencesSchema), false, "stable", "ru"};
}

bool is_valid_update_channel(std::string_view channel) {
    return channel == "stable" || channel == "candidate";
}

Result<std::string> preferences_path(const std::string& identifier) {
    auto base = user_config_dir("desktop_preferences_path_unavailable");
    if (!base) return fail(base.error());
    return *base + "/" + identifier + "/" + std::string(kPreferencesFileName);
}

Result<FilePresence> check_preferences_file(const std::string& path, bool missing_allowed) {
    struct stat st {};
    // lstat describes a link itself, so the file type test below can refuse it; stat would
    // describe the link's target instead.
    if (::lstat(path.c_str(), &st) != 0) {
        if (missing_allowed && errno == ENOENT) return FilePresence::Absent;
        return fail("desktop_preferences_unreadable");
    }
    // Only an ordinary file is ours; a link may point anywhere, and a pipe or device
    // would hang or mislead the reader.
    if (!S_ISREG(st.st_mode)) return fail("desktop_preferences_file_invalid");
    // A file of exactly 65,536 bytes is accepted, the same limit as in read_capped.
    if (static_cast<std::uint64_t>(st.st_size) > kPreferencesMaxBytes)
        return fail("desktop_preferences_file_invalid");
    return FilePresence::Present;
}

Result<DesktopPreferences> parse_preferences(std::string_view text) {
    // A new setting needs its key in this list as well as in the struct and in
    // serialize_preferences.
    auto parsed =
        parse_strict_json(text, {"schema", "onboarding_complete", "update_channel", "language"});
    if (!parsed || !parsed->is_object()) return fail("desktop_preferences_invalid");
    const Json& object = *parsed;

    DesktopPreferences prefs;
    auto schema = object.find("schema");
    if (schema == object.end() || !schema->is_string()) return fail("desktop_preferences_invalid");
    prefs.schema = schema->get<std::string>();

    auto onboarding = object.find("onboarding_complete");
    if (onboarding == object.end() || !onboarding->is_boolean())
        return fail("desktop_preferences_invalid");
    prefs.onboarding_complete = onboarding->get<bool>();

    // The channel may be absent and then counts as "stable", while schema and onboarding_complete
    // are required. A value of the wrong type is refused, not replaced by a default.
    prefs.update_channel = "stable";
    if (auto channel = object.find("update_channel"); channel != object.end()) {
        if (!channel->is_string()) return fail("desktop_preferences_invalid");
        prefs.update_channel = channel->get<std::string>();
    }
    if (auto language = object.find("language"); language != object.end()) {
        if (!language->is_string()) return fail("desktop_preferences_invalid");
        prefs.language = language->get<std::string>();
    }

    // Values are judged after all types, so a badly typed field gives
    // "desktop_preferences_invalid" even when the schema differs too.
    if (prefs.schema != kPreferencesSchema) return fail("desktop_preferences_schema_invalid");
    if (!is_valid_update_channel(prefs.update_channel))
        return fail("desktop_update_channel_invalid");
    return prefs;
}

// Values are not checked here: a record with another schema or an unknown channel would be written
// and then refused by parse_preferences. dump() throws on strings that are not valid UTF-8, hence
// the catch.
Result<std::string> serialize_preferences(const DesktopPreferences& prefs) {
    Json object = Json::object();
    object["schema"] = prefs.schema;
    object["onboarding_complete"] = prefs.onboarding_complete;
    object["update_channel"] = prefs.update_channel;
    object["language"] = prefs.language;
    try {
        return object.dump();
    } catch (const Json::exception&) {
        return fail("desktop_preferences_serialize_failed");
    }
}

Result<DesktopPreferences> read_preferences_file(const std::string& path) {
    auto presence = check_preferences_file(path, true);
    if (!presence) return fail(presence.error());
    if (*presence == FilePresence::Absent) return default_preferences();

    // The path can change after the check above. O_NOFOLLOW makes a link put there fail to open,
    // and O_NONBLOCK keeps a pipe from waiting for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return fail("desktop_preferences_unreadable");
    auto text = read_capped(fd.get());
    fd.reset();
    if (!text) return fail(text.error());
    if (!is_valid_utf8(*text)) return fail("desktop_preferences_unreadable");
    return parse_preferences(*text);
}

Result<void> write_preferences_file(const std::string& path, const DesktopPreferences& prefs,
                                    ReplaceFile replace) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return fail("desktop_preferences_path_unavailable");
    const std::string folder = path.substr(0, slash);

    struct stat st {};
    // stat succeeds only when the folder exists; lstat then refills st with the entry itself, so
    // S_ISLNK sees the link and not its target.
    if (::stat(folder.c_str(), &st) == 0 && ::lstat(folder.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode))
        return fail("desktop_preferences_dir_symlink_denied");

    std::error_code ec;
    // The return value is false for a folder that already exists, so only ec tells a failure.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("desktop_preferences_dir_failed");

    if (::stat(path.c_str(), &st) == 0) {
        if (auto check = check_preferences_file(path, false); !check) return fail(check.error());
    }

    auto text = serialize_preferences(prefs);
    if (!text) return fail(text.error());

    // The temporary file shares the target's folder because rename cannot cross file systems.
    // mkostemp writes the chosen name back into temp.
    std::string temp = folder + "/." + std::string(kPreferencesFileName) + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return fail("desktop_preferences_write_failed");
    // Also works after the close by hand below: release() has already emptied fd, so reset() has
    // nothing left to close.
    auto abandon = [&](const char* code) {
        fd.reset();
        ::unlink(temp.c_str());
        return fail(code);
    };
    if (!write_all(fd.get(), *text)) return abandon("desktop_preferences_write_failed");
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0) return abandon("desktop_preferences_sync_failed");
    // Closed by hand: a failed close can mean lost data on some file systems.
    if (::close(fd.release()) != 0) return abandon("desktop_preferences_write_failed");
    // The rename swaps the name in one step, so a reader without a lock opens either the whole old
    // file or the whole new one.
    if ((replace ? replace : &std::rename)(temp.c_str(), path.c_str()) != 0)
        return abandon("desktop_preferences_write_failed");
    // The rename is durable only once the folder's entry is on the disk.
    if (!sync_folder(folder)) return fail("desktop_preferences_sync_failed");
    return {};
}

Result<DesktopPreferences> load_preferences(const App& app) {
    auto path = preferences_path(app.context.identifier);
    if (!path) return fail(path.error());
    return read_preferences_file(*path);
}

// Replaces the entire record: to change one field, load first and pass the other fields back.
Result<void> save_preferences(const App& app, const DesktopPreferences& prefs) {
    auto path = preferences_path(app.context.identifier);
    if (!path) return fail(path.error());
    return write_preferences_file(*path, prefs);
}

}  // namespace yuvo

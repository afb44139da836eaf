// The user's native settings: one small JSON file read afresh by every reader and written
// whole by every writer. No copy is kept in memory and no lock guards the file.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "main/app.h"

namespace yuvo {

inline constexpr std::string_view kPreferencesSchema = "yuvo.desktop.preferences.v1";
inline constexpr std::string_view kPreferencesFileName = "desktop-preferences-v1.json";
inline constexpr std::size_t kPreferencesMaxBytes = 65536;

// Field order is the key order of the written file.
struct DesktopPreferences {
    std::string schema;
    bool onboarding_complete = false;
    std::string update_channel;
    std::string language;
};

DesktopPreferences default_preferences();

// True only for "stable" and "candidate", byte for byte.
bool is_valid_update_channel(std::string_view channel);

// <config folder>/<identifier>/desktop-preferences-v1.json, resolved afresh at each call.
Result<std::string> preferences_path(const std::string& identifier);

enum class FilePresence { Absent, Present };

// Metadata only: a link, a folder, anything but a regular file, or more than 65,536 bytes is
// "desktop_preferences_file_invalid".
Result<FilePresence> check_preferences_file(const std::string& path, bool missing_allowed);

// The reading rules on text already known to be UTF-8.
Result<DesktopPreferences> parse_preferences(std::string_view text);

// Compact JSON, the four keys in record order, no final line break.
Result<std::string> serialize_preferences(const DesktopPreferences& prefs);

// A missing file gives the defaults and creates nothing.
Result<DesktopPreferences> read_preferences_file(const std::string& path);

// Moves the finished temporary file over the old one; std::rename outside tests.
using ReplaceFile = int (*)(const char* from, const char* to);

// Writes a temporary file beside the old one, flushes it and renames it into place, so a
// failure at any step leaves the previous file as it was.
Result<void> write_preferences_file(const std::string& path, const DesktopPreferences& prefs,
                                    ReplaceFile replace = nullptr);

Result<DesktopPreferences> load_preferences(const App& app);
Result<void> save_preferences(const App& app, const DesktopPreferences& prefs);

}  // namespace yuvo

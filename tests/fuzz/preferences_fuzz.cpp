// The preferences file's bytes as the reader sees them. What it accepts must be written back
// by the writer and read again as the same settings.
#include "common/unicode.h"
#include "fuzz_check.h"
#include "main/settings/preferences.h"

using namespace yuvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text_of(data, size);
    // The reader's own gates before the rules: the size cap and UTF-8.
    if (text.size() > kPreferencesMaxBytes || !is_valid_utf8(text)) return 0;
    auto prefs = parse_preferences(text);
    if (!prefs) return 0;
    fuzz::check(is_valid_update_channel(prefs->update_channel), "an unknown channel accepted");
    auto written = serialize_preferences(*prefs);
    fuzz::check(written.ok(), "accepted settings cannot be written");
    auto again = parse_preferences(*written);
    fuzz::check(again.ok(), "written settings are refused by the reader");
    fuzz::check(again->schema == prefs->schema &&
                    again->onboarding_complete == prefs->onboarding_complete &&
                    again->update_channel == prefs->update_channel &&
                    again->language == prefs->language,
                "written settings read back as other settings");
    return 0;
}

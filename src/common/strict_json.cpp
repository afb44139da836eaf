#include "common/strict_json.h"

#include <algorithm>
#include <set>
#include <string>

namespace yuvo {

namespace {
struct RepeatedRecordKey {};
}  // namespace

std::optional<Json> parse_strict_json(std::string_view text,
                                      std::initializer_list<std::string_view> record_keys) {
    // The library would skip a byte-order mark silently.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    std::set<std::string, std::less<>> seen;
    // Depth 1 is the top-level object's own members; a repeat there keeps the last value,
    // which for a record key would silently overrule the first.
    auto track = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event != Json::parse_event_t::key || depth != 1) return true;
        const auto& key = parsed.get_ref<const std::string&>();
        if (std::find(record_keys.begin(), record_keys.end(), key) == record_keys.end())
            return true;
        if (!seen.insert(key).second) throw RepeatedRecordKey{};
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), track, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
    } catch (const RepeatedRecordKey&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

}  // namespace yuvo

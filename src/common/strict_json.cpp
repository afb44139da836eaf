#include "common/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace yuvo {

namespace {
struct DuplicateKey {};
}  // namespace

std::optional<Json> parse_strict_json(std::string_view text) {
    // The library would skip a byte-order mark silently.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return std::nullopt;
    std::vector<std::set<std::string>> keys;
    auto track = [&keys](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                keys.emplace_back();
                break;
            case Json::parse_event_t::key:
                if (!keys.back().insert(parsed.get<std::string>()).second) throw DuplicateKey{};
                break;
            case Json::parse_event_t::object_end:
                keys.pop_back();
                break;
            default:
                break;
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), track, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
        return value;
    } catch (const DuplicateKey&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

}  // namespace yuvo

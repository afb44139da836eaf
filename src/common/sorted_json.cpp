/*
 * Rebuilds a value recursively, arrays item by item and objects key by key in sorted order, and
 * dumps the copy as text.
 */
#include "common/sorted_json.h"

#include <algorithm>
#include <vector>

namespace yuvo {

Json sorted_keys(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(sorted_keys(item));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<std::string> keys;
    keys.reserve(value.size());
    for (const auto& [key, item] : value.items()) keys.push_back(key);
    // std::string compares as unsigned bytes through char_traits, which is byte order.
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    // Json lists keys in the order they were inserted, so this loop's order is the order of the
    // output.
    for (const auto& key : keys) out[key] = sorted_keys(value.at(key));
    return out;
}

std::string compact_sorted_text(const Json& value) {
    return sorted_keys(value).dump();
}

}  // namespace yuvo

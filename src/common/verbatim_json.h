// A JSON text carried as it came inside a Json value, as a binary value of a subtype of its
// own. The client's writer (append_json) writes its bytes unchanged, so an answer of the local
// service reaches a page without being read into a value and written out again. Code that
// looks inside such a value takes `settled_json` of it first.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "common/json.h"

namespace yuvo {

inline constexpr std::uint64_t kVerbatimJsonSubtype = 0x4A;

// `text` must be one JSON value (see is_plain_json_text).
inline Json verbatim_json(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()),
                        kVerbatimJsonSubtype);
}

inline bool is_verbatim_json(const Json& value) {
    if (!value.is_binary()) return false;
    const auto& bytes = value.get_binary();
    return bytes.has_subtype() && bytes.subtype() == kVerbatimJsonSubtype;
}

// The text of a verbatim value.
inline std::string_view verbatim_text(const Json& value) {
    const auto& bytes = value.get_binary();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The value itself: a verbatim text read into its value, anything else as it is.
inline Json settled_json(Json value) {
    if (!is_verbatim_json(value)) return value;
    const auto text = verbatim_text(value);
    return Json::parse(text.begin(), text.end());
}

}  // namespace yuvo

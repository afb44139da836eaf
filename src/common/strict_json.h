// A strict read of one JSON document from a file we rely on: no byte-order mark, valid
// UTF-8, nothing but white space after the value, and none of the record's own keys given
// twice. Other keys are skipped by the readers, so JSON's leave to repeat a name holds for
// them and for everything nested inside any value.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include "common/json.h"

namespace yuvo {

// nullopt when the text breaks any of the rules above or is not JSON. `record_keys` are the
// top-level object's members that may occur at most once.
std::optional<Json> parse_strict_json(std::string_view text,
                                      std::initializer_list<std::string_view> record_keys);

}  // namespace yuvo

// A quick reader for the JSON text the local service usually sends: compact or spaced
// objects, arrays, strings (escapes included), integers, decimal numbers and literals. The
// library's reader spends most of a large answer's time keeping each token's text for its
// error messages and growing every object one member at a time; this one reads the text in
// place and builds each container once its members are known.
//
// The library stays the judge of what JSON is: this reader gives the very value the library
// would make, or nothing. Nothing also for text it leaves to the library although it may be
// JSON (a key given twice, a lone surrogate escape, an integer or decimal number the library
// would make of differently than the plain reading, nesting deeper than asked), so a caller
// that gets nothing asks the library.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.h"

namespace yuvo {

// The value of `text` (one JSON value with white space around it allowed), nesting at most
// `max_depth` levels of arrays and objects; nullopt as above. Never recurses.
std::optional<Json> read_common_json(std::string_view text, int max_depth);

// What the library makes of `text` (a discarded value when it is no JSON), read by the quick
// reader where it can: for large texts that arrive on a thread which others wait on.
Json read_json_text(std::string_view text, int max_depth);

}  // namespace yuvo

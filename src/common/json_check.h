// A check, without building anything, that a text is JSON whose value every reader makes the
// same: the client then hands such an answer to a page as it came, instead of reading it into
// a value only to write the same value out again.
#pragma once

#include <string_view>

namespace yuvo {

// True when `text` is one JSON value with white space around it allowed, valid UTF-8, nested
// at most `max_depth` levels of arrays and objects. False for anything else, and also for
// text it leaves to a full read although it may be JSON: an escaped surrogate, "-0", and a
// number of more than 40 characters or with an exponent of three digits or more (readers
// differ on such numbers). Never recurses.
bool is_plain_json_text(std::string_view text, int max_depth);

}  // namespace yuvo

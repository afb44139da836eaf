// Case folding for the stand-in's searches: every cased alphabet a user is likely to type
// (Latin, Greek, Cyrillic, Armenian, Georgian), not only ASCII.
#pragma once

#include <string>
#include <string_view>

namespace standin {

// `text` (UTF-8) with each upper-case letter replaced by its lower-case form; other code
// points, and bytes that are not well-formed UTF-8, are kept as they are.
std::string fold_case(std::string_view text);

}  // namespace standin

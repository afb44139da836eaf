// Request targets as the routes see them: the path split into segments, `{name}` patterns
// matched against it, and the query decoded once so that handlers read plain values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// "%XX" becomes its byte and "+" stays "+" (the client encodes blanks as "%20"). A "%" not
// followed by two hexadecimal digits makes the text undecodable.
std::optional<std::string> percent_decode(std::string_view text);

// The query after "?" as key → decoded value; a repeated key keeps its first value. Nullopt
// when a key or value cannot be decoded.
std::optional<std::map<std::string, std::string>> decode_query(std::string_view query);

// Matches "/v1/chat/chats/{id}/rename"-style patterns segment by segment; a `{...}` segment
// takes any non-empty segment, decoded. Nullopt when the path does not fit.
std::optional<std::vector<std::string>> match_pattern(std::string_view pattern,
                                                      std::string_view path);

// The first `{...}` segment of a pattern that fits the path; nullopt when it does not fit.
std::optional<std::string> pattern_param(std::string_view pattern, std::string_view path);

}  // namespace standin

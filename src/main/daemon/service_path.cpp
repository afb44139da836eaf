/*
 * Assembles a path in one left-to-right pass, appending segments, keys and values verbatim;
 * encoding has to happen earlier, in `text` and `number`.
 */
#include "main/daemon/service_path.h"

#include "common/query_encoding.h"

namespace yuvo {

ServicePath service_path(std::initializer_list<std::string_view> segments,
                         std::initializer_list<QueryValue> query) {
    std::string path = "/v1";
    for (auto segment : segments) {
        path += '/';
        path += segment;
    }
    // Becomes "&" after the first pair, so an empty query leaves no dangling "?".
    char joiner = '?';
    for (const auto& q : query) {
        path += joiner;
        path += q.key;
        path += '=';
        path += q.value;
        joiner = '&';
    }
    return ServicePath(std::move(path));
}

QueryValue text(std::string_view key, std::string_view value) {
    return {key, encode_query_text(value)};
}

QueryValue number(std::string_view key, std::int64_t value) {
    return {key, std::to_string(value)};
}

}  // namespace yuvo

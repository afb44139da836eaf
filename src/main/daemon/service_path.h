// Paths of the local service for the chat and work commands, built in one way: literal
// segments as written, ids that passed the id rule as they are, free text in the query by
// `encode_query_text`, numbers in decimal. No value can add a "/", "\", "?" or "&" of its
// own, so what reaches `check_daemon_path` is what the command meant; a "." or ".." id
// (which the id rule lets through) is left for that guard to deny.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"

namespace yuvo {

struct QueryValue {
    std::string_view key;
    std::string value;  // already in wire form: see `text` and `number`
};

// "/v1/" + the segments joined by "/" + "?key=value&..." in the order given.
std::string service_path(std::initializer_list<std::string_view> segments,
                         std::initializer_list<QueryValue> query = {});

QueryValue text(std::string_view key, std::string_view value);  // percent-encoded
QueryValue number(std::string_view key, std::int64_t value);

// The stored `language` preference for "ui_locale"; "ru" (the defaults') when the
// preferences cannot be read, without a report.
std::string ui_locale(const App& app);

}  // namespace yuvo

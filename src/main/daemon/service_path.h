// Paths of the local service, built in one way: literal segments as written, ids that passed
// the id rule as they are, free text in the query by `encode_query_text`, numbers in decimal.
// No value can add a "/", "\", "?" or "&" of its own, so what reaches `check_daemon_path` is
// what the command meant; a "." or ".." id (which the id rule lets through) is left for that
// guard to deny.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace yuvo {

struct QueryValue {
    std::string_view key;
    std::string value;  // already in wire form: see `text` and `number`
};

class ServicePath;

// "/v1/" + the segments joined by "/" + "?key=value&..." in the order given.
ServicePath service_path(std::initializer_list<std::string_view> segments,
                         std::initializer_list<QueryValue> query = {});

// A path that `service_path` built. Nothing else makes one, so a request cannot be sent to
// a path spliced together from strings, where an id could bring a "/" or a query of its own.
class ServicePath {
  public:
    const std::string& text() const { return text_; }
    bool operator==(const ServicePath&) const = default;

  private:
    explicit ServicePath(std::string text) : text_(std::move(text)) {}
    friend ServicePath service_path(std::initializer_list<std::string_view>,
                                    std::initializer_list<QueryValue>);

    std::string text_;
};

QueryValue text(std::string_view key, std::string_view value);  // percent-encoded
QueryValue number(std::string_view key, std::int64_t value);

}  // namespace yuvo

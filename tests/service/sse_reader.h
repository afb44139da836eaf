// Reads a run stream as a browser's EventSource would receive it: a plain GET with an
// optional Origin, the answer's headers, and its events parsed from the text.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yuvo::service_test {

struct SseEvent {
    std::string id, type, data;  // type "message" when the event has no name
    bool operator==(const SseEvent&) const = default;
};

// Every event in the text, by the event-stream rules our writer needs: "id:", "event:" and
// "data:" fields, comment lines, a blank line dispatching.
std::vector<SseEvent> parse_sse(std::string_view text);

struct SseRead {
    long status = 0;
    int curl_code = 0;                           // 0: the answer ended properly
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::vector<SseEvent> events;
    std::vector<std::string> ids() const;
    std::string header(const std::string& name) const;  // "" when absent
};

// `on_text` sees the body as it grows (under no lock; called on this thread).
SseRead read_stream(const std::string& url, const std::optional<std::string>& origin,
                    std::chrono::milliseconds limit = std::chrono::seconds(20),
                    const std::function<void(const std::string&)>& on_text = nullptr);

}  // namespace yuvo::service_test

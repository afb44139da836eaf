/*
 * Fetches an event stream with libcurl and turns its text into events. During the transfer the
 * write callback gathers the body and shows it to the caller's function; parsing happens once,
 * after the transfer ends, on whatever arrived. A timeout or broken transfer is reported in the
 * result rather than thrown.
 */
#include "service/sse_reader.h"

#include <curl/curl.h>

#include <algorithm>
#include <stdexcept>

#include "support/curl_headers.h"

namespace yuvo::service_test {

namespace {

struct Sink {
    std::string* body;
    const std::function<void(const std::string&)>* on_text;
};

// libcurl takes a return value other than size * count as a failure and ends the transfer. on_text
// gets the whole body so far, not just the new piece.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    sink->body->append(data, size * count);
    if (*sink->on_text) (*sink->on_text)(*sink->body);
    return size * count;
}

}  // namespace

// Type and data start afresh after a blank line, while the last id carries over. For example, "id:
// 7", "data: a", "data: b" and a blank line give id 7, type message and the data a, newline, b; a
// following event without an id also gets 7.
std::vector<SseEvent> parse_sse(std::string_view text) {
    std::vector<SseEvent> events;
    SseEvent current;
    std::string last_id;
    bool has_data = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) break;  // an unfinished line is not an event yet
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) {
            if (has_data) {
                current.id = last_id;
                if (current.type.empty()) current.type = "message";
                events.push_back(current);
            }
            current = {};
            has_data = false;
            continue;
        }
        if (line.front() == ':') continue;
        const size_t colon = line.find(':');
        std::string_view field = line.substr(0, colon), value;
        if (colon != std::string_view::npos) {
            value = line.substr(colon + 1);
            if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        }
        if (field == "id") {
            last_id = value;
        } else if (field == "event") {
            current.type = value;
        } else if (field == "data") {
            // Tests has_data, not the text, so an empty first data line still puts a newline
            // before the second.
            if (has_data) current.data += "\n";
            current.data += value;
            has_data = true;
        }
    }
    return events;
}

std::vector<std::string> SseRead::ids() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.id);
    return out;
}

std::string SseRead::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

SseRead read_stream(const std::string& url, const std::optional<std::string>& origin,
                    std::chrono::milliseconds limit,
                    const std::function<void(const std::string&)>& on_text) {
    SseRead read;
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    curl_slist* headers = curl_slist_append(nullptr, "Accept: text/event-stream");
    const std::string origin_header = "Origin: " + origin.value_or("");
    if (origin) headers = curl_slist_append(headers, origin_header.c_str());
    Sink sink{&read.body, &on_text};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty proxy string makes libcurl ignore proxy settings from the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Covers the whole transfer, so a stream the server keeps open ends with a timeout code, and
    // the events received by then are still parsed.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, test_support::collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &read.headers);
    read.curl_code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &read.status);
    // libcurl does not copy the header list, so it is freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    read.events = parse_sse(read.body);
    return read;
}

}  // namespace yuvo::service_test

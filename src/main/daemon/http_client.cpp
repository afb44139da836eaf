#include "main/daemon/http_client.h"

#include <curl/curl.h>

#include <cstdlib>

#include "common/json_reader.h"
#include "main/daemon/curl_setup.h"

namespace yuvo {

namespace {

struct Transfer {
    long status = 0;
    bool headers_done = false;
    std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        auto space = line.find(' ');
        if (space != std::string_view::npos)
            t->status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
        // The end of a final answer's headers; an interim 1xx answer is not the answer.
        t->headers_done = true;
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->body.append(data, size * count);
    return size * count;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

// The client's own limit. A test build lets YUVO_TEST_DAEMON_LIMIT_MS shorten it, so that
// tests of answers that arrive at the limit do not wait 20 seconds a round.
long client_limit_ms() {
#ifdef YUVO_TEST_HOOKS
    if (const char* text = std::getenv("YUVO_TEST_DAEMON_LIMIT_MS")) {
        char* end = nullptr;
        long ms = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && ms > 0 && ms < kDaemonClientLimit.count()) return ms;
    }
#endif
    return static_cast<long>(kDaemonClientLimit.count());
}

}  // namespace

void DaemonHttpClient::release(void* handle) {
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

Result<DaemonHttpClient> build_daemon_http_client() {
    init_curl_once();
    CURL* h = curl_easy_init();
    if (!h) return fail("desktop_http_client_failed");
    DaemonHttpClient client(h);
    bool ok = curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, client_limit_ms()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket_cloexec) == CURLE_OK;
    if (!ok) return fail("desktop_http_client_failed");
    return client;
}

bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

Result<DaemonHttpAnswer> perform_daemon_http(DaemonHttpClient& client,
                                             const DaemonHttpRequest& request) {
    const auto cannot_form = [] { return fail("desktop_daemon_unavailable"); };
    auto* h = static_cast<CURL*>(client.handle());
    // A token with a line break would let a descriptor inject headers: never send it.
    if (!is_valid_header_value(request.token)) return cannot_form();

    HeaderList headers;
    if (!headers.add("x-yuvo-desktop-ipc: " + std::string(request.token))) return cannot_form();
    // curl would otherwise hold a larger body back for a "100 Continue" that never comes.
    if (!headers.add("Expect:")) return cannot_form();

    Transfer transfer;
    bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (ok && request.json_body) {
        ok = headers.add("Content-Type: application/json") &&
             curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request.json_body->size())) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.json_body->data()) == CURLE_OK;
        if (ok && request.method != "POST") {
            ok = curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(request.method).c_str()) ==
                 CURLE_OK;
        }
    }
    if (ok) ok = curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK;
    if (ok && request.time_limit) {
        ok = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                              static_cast<long>(request.time_limit->count())) == CURLE_OK;
    }
    if (!ok) return cannot_form();

    CURLcode rc = curl_easy_perform(h);
    // The header list and the body die with this call; the handle must not point at them.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    if (!transfer.headers_done) return fail("desktop_daemon_unavailable");
    if (rc != CURLE_OK) return fail("desktop_daemon_response_invalid");
    return DaemonHttpAnswer{transfer.status, std::move(transfer.body)};
}

namespace {

// Whether arrays and objects nest deeper than kMaxAnswerDepth, counted over the brackets
// outside strings. For text that is JSON this is the parser's own nesting; other text fails
// the parse anyway. Checked before parsing because the parser's per-event callback, the other
// way to bound it, makes a large answer's parse a third slower.
bool nests_too_deep(std::string_view body) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxAnswerDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::optional<Json> parse_answer_json(std::string_view body) {
    // The parser would skip a byte-order mark silently; only white space may surround the
    // value.
    if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // The service passes back-end data on, so its nesting is not ours to trust: copying or
    // writing a value recurses once per level, on whatever thread holds it.
    if (auto value = read_common_json(body, kMaxAnswerDepth)) return value;
    if (nests_too_deep(body)) return std::nullopt;
    Json value = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace yuvo

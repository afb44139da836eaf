/*
 * Makes one GET to the local service over either of two HTTP clients, with the steps around the
 * transport shared by both. A template reads the descriptor, pings the service, checks who
 * answered, then sends the real request and maps its answer. The clients plug in as functions that
 * take a descriptor and a path and make one exchange. No state is kept between calls, so the
 * descriptor is read again for each command.
 */
#include "loopback_roads.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "handwritten_client.h"
#include "main/daemon/daemon_request.h"
#include "main/daemon/http_client.h"
#include "main/daemon/runtime_descriptor.h"

namespace yuvo::bench {

namespace {

constexpr const char* kPing = "/v1/runtime/ping";
constexpr const char* kTokenHeader = "x-yuvo-desktop-ipc";

// What ping_daemon accepts: a 2xx whose JSON names this protocol and this instance.
bool answers_as_the_service(const DaemonHttpAnswer& answer, const RuntimeDescriptor& d) {
    // A redirect fails here too, since neither client follows one.
    if (answer.status < 200 || answer.status > 299) return false;
    auto value = parse_answer_json(answer.body);
    if (!value || !value->is_object()) return false;
    auto schema = value->find("schema");
    auto instance = value->find("instance_id");
    // The type is checked before get_ref, which throws on a value that is not a string. The schema
    // needs no such check: a value of another type is simply unequal to the literal.
    return schema != value->end() && *schema == "yuvo.desktop.ipc.v2" && instance != value->end() &&
           instance->is_string() && instance->get_ref<const std::string&>() == d.instance_id;
}

// Descriptor, probe, request: each exchange on a connection of its own.
template <class Get>
Result<Json> road(const std::string& path, Get get) {
    auto descriptor = read_runtime_descriptor();
    if (!descriptor) return fail(descriptor.error());
    auto probe = get(*descriptor, kPing);
    // Another instance answering gets the same error as no answer, and the command's own request
    // is not sent to it.
    if (!probe || !answers_as_the_service(*probe, *descriptor))
        return fail("desktop_daemon_unavailable");
    auto answer = get(*descriptor, path);
    if (!answer) return fail(answer.error());
    return map_daemon_answer(*answer, /*pass_on=*/true);
}

Result<DaemonHttpAnswer> handwritten_exchange(const RuntimeDescriptor& d, const std::string& path) {
    return handwritten_http({"GET", daemon_address(d, path), d.ipc_token});
}

// libcurl may call this several times for one body, hence the append. Returning a count other than
// the one passed in would end the transfer as a write error.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

Result<DaemonHttpAnswer> curl_exchange(const RuntimeDescriptor& d, const std::string& path) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return fail("desktop_http_client_failed");
    const std::string url = daemon_address(d, path);
    const std::string token = std::string(kTokenHeader) + ": " + d.ipc_token;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, token.c_str()), &curl_slist_free_all);
    DaemonHttpAnswer answer;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(kDaemonClientLimit.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
    // An HTTP error status still gives CURLE_OK, as CURLOPT_FAILONERROR is not set; the status is
    // left for the caller to judge.
    if (curl_easy_perform(c) != CURLE_OK) return fail("desktop_daemon_unavailable");
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

}  // namespace

Result<Json> handwritten_get(const std::string& path) {
    return road(path, &handwritten_exchange);
}

Result<Json> curl_get(const std::string& path) {
    return road(path, &curl_exchange);
}

}  // namespace yuvo::bench

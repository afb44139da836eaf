/*
 * Performs one blocking GET with libcurl and returns the status and the whole body. The header and
 * body callbacks share a single record on the caller's stack: the header side tracks the status
 * and the announced length, the body side collects bytes, and either can stop the transfer by
 * returning a short count. The flag they set tells a size refusal from a network failure
 * afterwards.
 */
#include "main/update/https_fetch.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "main/update/curl_setup.h"

namespace yuvo {

namespace {

struct Transfer {
    std::size_t max_bytes = 0;
    long status = 0;
    bool too_large = false;
    std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // Each answer of a redirect chain starts afresh.
        auto space = line.find(' ');
        // In "HTTP/1.1 200 OK" the space is at 8, so the three characters from 9 give 200. They
        // are copied into a string first because libcurl's header data is not null-terminated.
        t->status = space == std::string_view::npos
                        ? 0
                        : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        return size * count;
    }
    constexpr std::string_view kLength = "content-length:";
    if (line.size() > kLength.size()) {
        std::string head(line.substr(0, kLength.size()));
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only the length of a 2xx answer is trusted for the reservation; that of a redirect or an
        // error page says nothing about the wanted body. The name is compared in lower case
        // because header names are case-insensitive.
        if (head == kLength && t->status >= 200 && t->status < 300) {
            unsigned long long announced =
                std::strtoull(std::string(line.substr(kLength.size())).c_str(), nullptr, 10);
            if (announced > t->max_bytes) {
                t->too_large = true;
                return 0;  // ends the transfer before any of the body is read
            }
            // One allocation of the final size: the package is held once, never doubled.
            t->body.reserve(static_cast<std::size_t>(announced));
        }
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // Covers answers that announce no length or send more than they announced. With a cap of 10
    // and 8 bytes held, 2 more are accepted and 3 end the transfer before being stored.
    if (t->body.size() + n > t->max_bytes) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// Owns the list until the transfer is over, since libcurl keeps the pointer and does not copy the
// entries. A failed append returns null and leaves the old list intact, so the pointer is replaced
// only on success.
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

}  // namespace

Result<HttpsAnswer> https_get(const HttpsGet& request) {
    init_curl_once();
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), &curl_easy_cleanup);
    CURL* h = handle.get();
    if (!h) return fail(kFetchClientFailed);
    Transfer transfer;
    transfer.max_bytes = request.max_bytes;
    HeaderList headers;
    // A name with nothing after the colon tells libcurl not to send that header.
    bool ok = headers.add("Expect:") &&
              (request.accept.empty() || headers.add("Accept: " + request.accept));
    // The chain stops at the first option that is refused, and the request is then never sent: a
    // handle lacking its certificate checks, its https limit or its size cap must not run.
    // NOSIGNAL keeps libcurl's timeouts from using signals, which a process with several threads
    // cannot afford.
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count())) ==
             CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                          static_cast<curl_off_t>(request.max_bytes)) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket_cloexec) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK;
    if (ok && request.extra_ca_file) {
        // The file alone would replace the system's store; the folder keeps it.
        ok = curl_easy_setopt(h, CURLOPT_CAINFO, request.extra_ca_file->c_str()) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs") == CURLE_OK;
    }
    if (!ok) return fail(kFetchClientFailed);

    CURLcode rc = curl_easy_perform(h);
    // The flag is tested before the general result, because a callback that stops the transfer
    // makes libcurl report a write error, which would otherwise pass for a transfer failure.
    if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) return fail(kFetchTooLarge);
    if (rc != CURLE_OK) return fail(kFetchTransferFailed);
    // A 404 or 500 also arrives here as a success with its body; the caller has to look at the
    // status.
    return HttpsAnswer{transfer.status, std::move(transfer.body)};
}

}  // namespace yuvo

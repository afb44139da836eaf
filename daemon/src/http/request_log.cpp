#include "http/request_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "ground/secrets.h"

namespace standin {

namespace {

using yuvo::Json;

bool names_password(std::string_view key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("password") != std::string::npos;
}

std::string scrub(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        for (size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + kRedacted.size()))
            text.replace(at, secret.size(), kRedacted);
    }
    return text;
}

// A bearer token, as the MCP connections carry one.
bool names_token(std::string_view key) {
    return key.size() == 5 && std::equal(key.begin(), key.end(), "token", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// Whether `text` holds "password" at `at`, in any case. Runs at every byte of every body the
// log takes, a dictation's 400 KB among them: no copy, and most bytes end at the first letter.
bool password_at(const std::string& text, size_t at) {
    constexpr std::string_view kWord = "password";
    if (at + kWord.size() > text.size()) return false;
    for (size_t i = 0; i < kWord.size(); ++i) {
        const char c = text[at + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kWord[i]) return false;
    }
    return true;
}

// Where the next secret key of a JSON text ends: after "password" inside a key, or at the
// closing quote of a key that is exactly "token".
size_t find_secret_key_end(const std::string& text, size_t from) {
    for (size_t at = from; at < text.size(); ++at) {
        if (password_at(text, at)) return at + 8;
        if (at + 7 <= text.size() && text[at] == '"' && text[at + 6] == '"' &&
            names_token(std::string_view(text).substr(at + 1, 5)))
            return at + 6;
    }
    return std::string::npos;
}

// The values of every "ticket=" in the query.
std::string hide_tickets(std::string target) {
    const size_t query = target.find('?');
    if (query == std::string::npos) return target;
    constexpr std::string_view kKey = "ticket=";
    for (size_t at = query + 1; at < target.size();) {
        size_t end = target.find('&', at);
        if (end == std::string::npos) end = target.size();
        if (std::string_view(target).substr(at, end - at).starts_with(kKey)) {
            const size_t value = at + kKey.size();
            target.replace(value, end - value, kRedacted);
            end = value + kRedacted.size();
        }
        at = end + 1;
    }
    return target;
}

}  // namespace

Json redact(const Json& value, const std::vector<std::string>& secrets) {
    if (value.is_string()) return scrub(value.get<std::string>(), secrets);
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(redact(item, secrets));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, item] : value.items())
            // A token that is null was not sent; the log may say so.
            out[scrub(key, secrets)] = names_password(key) || (names_token(key) && !item.is_null())
                                           ? Json(kRedacted)
                                           : redact(item, secrets);
        return out;
    }
    return value;
}

std::string redact_text(std::string text, const std::vector<std::string>& secrets) {
    for (size_t word = find_secret_key_end(text, 0); word != std::string::npos;
         word = find_secret_key_end(text, word)) {
        // The rest of the key up to its closing quote, then `:` and the opening quote.
        size_t at = text.find('"', word);
        if (at == std::string::npos) break;
        ++at;
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        if (at >= text.size() || text[at] != ':') continue;
        ++at;
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        if (at >= text.size() || text[at] != '"') continue;
        size_t start = ++at;
        while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
        at = std::min(at, text.size());
        text.replace(start, at - start, kRedacted);
        word = start;
    }
    return scrub(std::move(text), secrets);
}

Json log_entry(const LoggedRequest& request, uint64_t time_ms,
               const std::vector<std::string>& secrets) {
    Json entry = {{"time_ms", time_ms},
                  {"method", request.method},
                  {"path", scrub(hide_tickets(request.target), secrets)}};
    if (request.content_type) entry["content_type"] = scrub(*request.content_type, secrets);
    if (request.origin) entry["origin"] = scrub(*request.origin, secrets);
    entry["has_body"] = !request.body.empty();
    if (!request.body.empty()) {
        Json parsed = Json::parse(request.body, nullptr, false);
        entry["body"] = parsed.is_discarded() ? Json(redact_text(request.body, secrets))
                                              : redact(parsed, secrets);
        // The bytes as received, so tests can check key order and spelling on the wire.
        entry["body_text"] = redact_text(request.body, secrets);
    }
    if (request.token) entry["token_sha256"] = sha256_hex_prefix(*request.token);
    return entry;
}

void RequestLog::append(const Json& entry) {
    std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write per line, so a reader never sees two requests interleaved.
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace standin

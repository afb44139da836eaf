// One JSON line per request, for tests to read what the client sent. The line never holds
// the token or a password: the token is logged as a hash prefix, and passwords and the
// members named "token" (the MCP connections' bearer tokens) are replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace standin {

struct LoggedRequest {
    std::string method;
    std::string target;  // path with query, as received
    std::optional<std::string> content_type;
    std::string body;
    std::optional<std::string> token;  // the received header value
    std::optional<std::string> origin = std::nullopt;
};

inline constexpr std::string_view kRedacted = "[redacted]";

// Members whose key names a password, and non-null members named "token", are replaced; so
// is every occurrence of a known secret (our token, the development password) in any text,
// key or value. Stream tickets are as good as the token while they last: the value of a
// "ticket" query key is replaced too.
yuvo::Json redact(const yuvo::Json& value, const std::vector<std::string>& secrets);

// For a body that is not JSON: the value of every "...password...": "..." pair is replaced,
// as far as the text lets us find it, and then the known secrets.
std::string redact_text(std::string text, const std::vector<std::string>& secrets);

yuvo::Json log_entry(const LoggedRequest& request, uint64_t time_ms,
                     const std::vector<std::string>& secrets);

class RequestLog {
  public:
    explicit RequestLog(std::filesystem::path file) : file_(std::move(file)) {}
    // Failures to write are ignored: the log serves tests and must not fail a request.
    void append(const yuvo::Json& entry);

  private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace standin

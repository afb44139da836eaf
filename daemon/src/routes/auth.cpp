/*
 * Checks a login against the one account and keeps a single signed-in flag, which the mutex guards
 * because requests may come on several threads. Login, logout and status answer with the same
 * record.
 */
#include "routes/auth.h"

#include "ground/secrets.h"

namespace standin {

// The caller must hold `mutex_`. Locking it here again would deadlock, as it is not recursive.
yuvo::Json AuthState::record_locked() const {
    if (!signed_in_) return yuvo::Json{{"authenticated", false}};
    yuvo::Json user = yuvo::Json::object();
    if (account_.name) user["name"] = *account_.name;
    user["login"] = account_.login;
    return yuvo::Json{{"authenticated", true}, {"user", std::move(user)}};
}

Answer AuthState::status() {
    std::lock_guard lock(mutex_);
    return ok(record_locked());
}

Answer AuthState::login(std::string_view body) {
    // With exceptions off, malformed text gives a discarded value, which the next test turns into
    // a 400.
    yuvo::Json json = yuvo::Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("login") ||
        !json.contains("password") || !json["login"].is_string() || !json["password"].is_string())
        return failure(400,
                       "login_request_invalid: expected {\"login\": text, \"password\": text}");
    // The login is compared as sent: the client does not trim it, nor do we.
    const bool login_matches = json["login"].get<std::string>() == account_.login;
    const bool password_matches =
        secret_equals(json["password"].get<std::string>(), account_.password);
    // Either mismatch gives the same answer, and a failed attempt leaves the flag as it was.
    if (!login_matches || !password_matches) return failure(401, "invalid password");
    std::lock_guard lock(mutex_);
    signed_in_ = true;
    return ok(record_locked());
}

bool AuthState::signed_in() {
    std::lock_guard lock(mutex_);
    return signed_in_;
}

Answer AuthState::logout() {
    std::lock_guard lock(mutex_);
    signed_in_ = false;
    return ok(record_locked());
}

}  // namespace standin

#include "main/account/sign_in.h"

#include "common/unicode.h"
#include "main/daemon/daemon_request.h"

namespace yuvo {

namespace {
constexpr std::size_t kMaxLoginBytes = 200;
constexpr std::size_t kMaxPasswordBytes = 4096;
}  // namespace

Result<void> check_credentials(std::string_view login, std::string_view password) {
    if (trim_unicode_white_space(login).empty() || login.size() > kMaxLoginBytes ||
        password.empty() || password.size() > kMaxPasswordBytes)
        return fail("desktop_credentials_invalid");
    return {};
}

Result<Json> desktop_auth_status(App& app, const Call&) {
    return daemon_request(app, "GET", service_path({"auth"}));
}

Result<Json> desktop_login(App& app, const Call& call) {
    const std::string& login = call.args.str("login");
    const std::string& password = call.args.str("password");
    if (auto valid = check_credentials(login, password); !valid) return fail(valid.error());
    // The login goes out as typed: the service decides what its blanks mean.
    Json body = Json::object();
    body["login"] = login;
    body["password"] = password;
    return daemon_request(app, "POST", service_path({"auth", "login"}), std::move(body));
}

Result<Json> desktop_logout(App& app, const Call&) {
    auto answer = daemon_request(app, "POST", service_path({"auth", "logout"}), Json::object());
    // A call goes on only for a signed-in account: its window ends it as if it were closed,
    // rather than listening on until a request of the session is refused. Without a call
    // window the event reaches no one.
    if (answer)
        app.host.post([&app] {
            (void)app.host.emit(std::string("call"), "call-close-requested", Json(nullptr));
        });
    return answer;
}

}  // namespace yuvo

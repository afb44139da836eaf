/*
 * Runs the sign-in commands against a service started for each test and checks what reaches it, by
 * comparing the request log's size before and after or reading its last entry. Sign-out is also
 * checked for its effect on the call window, through the host's event list.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "main/daemon/daemon_start.h"
#include "service/daemon_fixture.h"

namespace yuvo::service_test {
namespace {

class SignIn : public DaemonFixture {
  protected:
    void SetUp() override { ASSERT_TRUE(ensure_daemon(app_)); }
    Json dev_account() const {
        std::ifstream in(tree_.path() / "config/yuvoai-desktop-daemon/dev-account.json");
        return Json::parse(in);
    }
};

TEST_F(SignIn, CredentialsOutsideTheBoundsSendNothing) {
    // Each letter takes two UTF-8 bytes, so this login is 200 characters but 400 bytes.
    std::string cyrillic200;
    for (int i = 0; i < 200; ++i) cyrillic200 += "\xD0\xB6";
    // The second login is U+3000, a space outside ASCII, so a blank login is more than one made of
    // ASCII spaces. The last password is one byte longer than the 4096 that the next test gets
    // through to the service.
    const Json cases[] = {
        {{"login", "   "}, {"password", "secret"}},
        {{"login", "\xE3\x80\x80"}, {"password", "secret"}},
        {{"login", cyrillic200}, {"password", "secret"}},
        {{"login", "alice"}, {"password", ""}},
        {{"login", "alice"}, {"password", std::string(4097, 'p')}},
    };
    const auto before = request_log().size();
    for (const auto& args : cases) {
        auto r = command("desktop_login", args);
        EXPECT_EQ(r ? "answered" : r.error(), "desktop_credentials_invalid")
            << args["login"].get<std::string>().size();
    }
    // The whole log is counted, pings included, so the refusal must come before the client even
    // probes the service.
    EXPECT_EQ(request_log().size(), before);
}

TEST_F(SignIn, TheLoginReachesTheServiceUntrimmed) {
    // The outer spaces must survive. A 4096-byte password passes the client's bound, so the
    // refusal here comes from the service.
    auto r = command("desktop_login", {{"login", " alice "}, {"password", std::string(4096, 'p')}});
    EXPECT_EQ(r ? "answered" : r.error(), "invalid password");  // the service's detail text
    const Json last = request_log().back();
    EXPECT_EQ(last["path"], "/v1/auth/login");
    EXPECT_EQ(last["body"]["login"], " alice ");
    EXPECT_EQ(last["body"]["password"], "[redacted]");
}

TEST_F(SignIn, SignInStatusAndSignOutPassTheServicesAnswersOn) {
    const Json account = dev_account();
    auto login =
        command("desktop_login", {{"login", account["login"]}, {"password", account["password"]}});
    ASSERT_TRUE(login) << login.error();
    EXPECT_EQ((*login)["authenticated"], true);
    EXPECT_EQ((*login)["user"]["login"], account["login"]);

    auto status = command("desktop_auth_status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, *login);

    auto logout = command("desktop_logout");
    ASSERT_TRUE(logout) << logout.error();
    EXPECT_EQ(*logout, (Json{{"authenticated", false}}));
    // Read before the next status command, which would add entries after the logout.
    const Json last = request_log().back();
    EXPECT_EQ(last["path"], "/v1/auth/logout");
    EXPECT_EQ(last["body"], Json::object());
    EXPECT_EQ((*command("desktop_auth_status"))["authenticated"], false);
}

TEST_F(SignIn, SigningOutAsksTheCallWindowToEndItsCall) {
    const Json account = dev_account();
    ASSERT_TRUE(
        command("desktop_login", {{"login", account["login"]}, {"password", account["password"]}}));
    host::WindowSpec call;
    call.label = "call";
    ASSERT_TRUE(host_.create_window(call));
    // Events from the login and the new window are drained and cleared, so the count of one below
    // belongs to the sign-out.
    host_.drain();
    host_.events.clear();
    ASSERT_TRUE(command("desktop_logout"));
    host_.drain();
    ASSERT_EQ(host_.events.size(), 1u);
    EXPECT_EQ(host_.events[0].label, std::optional<std::string>("call"));
    EXPECT_EQ(host_.events[0].event, "call-close-requested");
    // A refused sign-out leaves the call alone.
    control({{"rules", Json::array({{{"path", "/v1/auth/logout"},
                                     {"status", 500},
                                     {"body", R"({"detail":"logout_failed"})"}}})}});
    // Drops the event of the first sign-out, so an empty list means the refused one sent none.
    host_.events.clear();
    EXPECT_FALSE(command("desktop_logout"));
    host_.drain();
    EXPECT_TRUE(host_.events.empty());
}

}  // namespace
}  // namespace yuvo::service_test

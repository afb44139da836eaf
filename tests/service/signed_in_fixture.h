// A signed-in client beside a fresh stand-in, with readers of the one request a command
// sends (or proof that it sent none).
#pragma once

#include <fstream>
#include <string>

#include "main/daemon/daemon_start.h"
#include "main/dispatch/command_table.h"
#include "service/daemon_fixture.h"
#include "service/limit_rule.h"

namespace yuvo::service_test {

class SignedIn : public DaemonFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ensure_daemon(app_));
        std::ifstream in(tree_.path() / "config/yuvoai-desktop-daemon/dev-account.json");
        const Json account = Json::parse(in);
        auto login = command("desktop_login",
                             {{"login", account["login"]}, {"password", account["password"]}});
        ASSERT_TRUE(login) << login.error();
    }

    struct Sent {
        std::string method, path, body_text;  // body_text empty when no body came
        Result<Json> answer;
    };

    // The logged requests other than the probes with which the client checks that the
    // service is its own before each request.
    std::vector<Json> command_requests() const {
        std::vector<Json> out;
        for (auto& line : request_log())
            if (line["path"] != "/v1/runtime/ping") out.push_back(std::move(line));
        return out;
    }

    // The class the command's row gives, or for a command that passes actions, the action's.
    static Limit declared_limit(const std::string& name, const Json& args) {
        const CommandSpec* spec = find_command(name);
        const auto action = args.find("action");
        if (action != args.end() && action->is_string())
            if (const ActionSpec* found = find_action(spec->actions, action->get<std::string>()))
                return found->limit;
        return spec->limit;
    }

    // Runs the command and returns the one request it logged; a failure when it logged
    // none or more, or when the command's row waits for it with another class than its path
    // calls for.
    Sent sent(const std::string& name, const Json& args) {
        const auto before = command_requests().size();
        auto answer = command(name, args);
        const auto log = command_requests();
        EXPECT_EQ(log.size(), before + 1) << name << " " << args.dump().substr(0, 160);
        if (log.size() != before + 1) return {"", "", "", std::move(answer)};
        const Json& line = log.back();
        const std::string path = line["path"];
        EXPECT_EQ(declared_limit(name, args), limit_for_path(path)) << name << " " << path;
        return {line["method"], line["path"], line.value("body_text", ""), std::move(answer)};
    }

    // The command's error, after checking that nothing reached the service, not even a probe.
    std::string refusal(const std::string& name, const Json& args) {
        const auto before = request_log().size();
        auto answer = command(name, args);
        EXPECT_EQ(request_log().size(), before) << name << " " << args.dump().substr(0, 160);
        return answer ? "sent" : answer.error();
    }
};

}  // namespace yuvo::service_test

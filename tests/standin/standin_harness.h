// Runs the built stand-in (YUVO_DAEMON_BIN) in a private folder tree and talks to it over
// loop-back HTTP. Every process started here is stopped by its own pid.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"

namespace standin_test {

namespace fs = std::filesystem;
using Json = yuvo::Json;
using Ms = std::chrono::milliseconds;

fs::path daemon_bin();

// A fresh HOME with its XDG folders and LOCALAPPDATA, removed again at the end.
struct Tree {
    Tree();
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    fs::path root, home, config, data, local;
    // The environment the client hands the sidecar: only these names.
    std::vector<std::string> env(bool with_localappdata = true) const;
    fs::path runtime_dir(bool with_localappdata = true) const;
    fs::path account_file() const { return config / "yuvoai-desktop-daemon" / "dev-account.json"; }
};

class Process {
  public:
    // Standard input is a pipe that is closed at once, as the client does after its wait;
    // output goes to `output`.
    Process(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const fs::path& output);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the process has ended within `limit`.
    std::optional<int> wait_exit(Ms limit);
    void stop();

  private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> status_;
};

std::vector<std::string> service_args(pid_t parent);

// Polls until the file parses as a JSON object, up to `limit`.
std::optional<Json> wait_for_json_file(const fs::path& file, Ms limit = Ms(10000));

struct Reply {
    long status = 0;  // 0: no status line came
    int curl_code = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    double headers_ms = 0, total_ms = 0;
    Json json() const { return Json::parse(body, nullptr, false); }
};

Reply http(const std::string& method, const std::string& target,
           const std::optional<std::string>& token, const std::optional<std::string>& body = {},
           Ms timeout = Ms(5000));

std::string read_text(const fs::path& file);
void write_text(const fs::path& file, const std::string& text);  // temp + rename
mode_t mode_of(const fs::path& path);
std::string sha256_prefix(const std::string& text);
size_t thread_count(pid_t pid);

// One stand-in per test, with a dev account of the test's own, and the calls tests make to it.
class StandInTest : public ::testing::Test {
  protected:
    StandInTest(const char* login, const char* password) : login_(login), password_(password) {}

    // Writes the account and, when given, the control file; starts the stand-in and reads
    // its token.
    void start(const std::optional<Json>& control = std::nullopt) {
        write_text(tree.account_file(), Json{{"login", login_}, {"password", password_}}.dump());
        if (control) write_text(tree.runtime_dir() / "stand-in-control.json", control->dump());
        service = std::make_unique<Process>(service_args(::getpid()), tree.env(),
                                            tree.root / "stand-in.out");
        auto descriptor = wait_for_json_file(tree.runtime_dir() / "runtime-v1.json");
        ASSERT_TRUE(descriptor);
        token = descriptor->value("ipc_token", "");
    }
    void sign_in() {
        ASSERT_EQ(
            call("POST", "/v1/auth/login", Json{{"login", login_}, {"password", password_}}).status,
            200);
    }
    Reply call(const std::string& method, const std::string& target,
               const std::optional<Json>& body = std::nullopt) {
        return http(method, target, token,
                    body ? std::optional<std::string>(body->dump()) : std::nullopt);
    }
    Json get(const std::string& target) {
        Reply r = call("GET", target);
        EXPECT_EQ(r.status, 200) << target << " " << r.body;
        return r.json();
    }

    Tree tree;  // outlives the service, which is stopped first
    std::unique_ptr<Process> service;
    std::string token;

  private:
    const char* login_;
    const char* password_;
};

}  // namespace standin_test

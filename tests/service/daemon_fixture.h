// A private folder tree, an App on the test host whose resource folder holds the built
// stand-in as its sidecar, and readers of what the stand-in saw. Every stand-in that the
// client starts during a test is stopped at its end by its pid.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "context/application_context.h"
#include "host/test/test_host.h"
#include "main/app.h"
#include "main/daemon/runtime_descriptor.h"
#include "main/runtime.h"
#include "support/probes.h"
#include "unit/scoped_env.h"

namespace yuvo::service_test {

namespace fs = std::filesystem;

std::string sha256_prefix(const std::string& text);  // first 16 hex digits
std::vector<pid_t> children_of_this_process();
using test_support::wait_gone;
void write_json_atomically(const fs::path& file, const Json& value);

class DaemonFixture : public ::testing::Test {
  protected:
    DaemonFixture();
    ~DaemonFixture() override;

    fs::path runtime_folder() const { return tree_.path() / "local/YuvoAI/Desktop/runtime"; }
    // The stand-in's scripted faults; takes effect with its next request.
    void control(const Json& value) const;
    void clear_control() const;
    // Every request the stand-in logged so far, oldest first.
    std::vector<Json> request_log() const;
    // Puts a shell script in the sidecar's place that notes each start in spawns() and then
    // runs the real stand-in, for tests that count starts.
    void count_spawns();
    std::vector<std::string> spawns() const;

    // Runs a command as the dispatcher would: arguments decoded by the command table, then
    // the table's body, here on the test's thread. A result comes back as the page reads it:
    // written as its answer text and read again. `window` is the invoking window's label, for
    // the commands that take it.
    Result<Json> command(const std::string& name, const Json& args = Json::object(),
                         const std::string& window = "main");

    test::TempDir tree_;
    test::TempDir resources_;
    test::ScopedEnv env_;
    host::test::TestHost host_;
    context::ApplicationContext context_;
    Runtime runtime_;
    ManagedState state_;
    App app_;
};

}  // namespace yuvo::service_test

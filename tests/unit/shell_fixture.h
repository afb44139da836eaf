// What the shell tests share: an application handle over the in-memory host, and a fresh
// profile folder per test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "context/application_context.h"
#include "host/host.h"
#include "host/test/test_host.h"
#include "main/app.h"
#include "main/runtime.h"
#include "main/shell/window_events.h"

namespace yuvo::shell_test {

// A fresh profile: every XDG folder and LOCALAPPDATA point into a new temporary folder that
// is removed afterwards.
class Profile {
  public:
    Profile() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "yuvo-shell-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        for (const char* sub : {"config", "data", "cache", "runtime", "home"})
            std::filesystem::create_directories(root / sub);
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        setenv("LOCALAPPDATA", (root / "data").c_str(), 1);
    }
    ~Profile() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path config() const { return root / "config"; }
    std::filesystem::path root;
};

inline constexpr const char* kIdentifier = "com.brunalvestokir.yuvoai.desktop";

// The application handle over the in-memory host, as start-up would build it, with the
// handlers installed and "main" open.
struct TestApp {
    explicit TestApp(std::vector<std::string> argv = {"/opt/yuvoai/yuvoai-desktop"}) {
        context.identifier = kIdentifier;
        context.version = "0.2.85";
        context.default_window_icon_png = "\x89PNG-icon";
        runtime.emplace();
        app = std::make_unique<App>(
            App{host, context, *runtime, state, std::move(argv), "/nonexistent"});
        (void)host.create_window({.label = "main", .url = "yuvoai://localhost/index.html"});
        install_handlers(*app);
    }
    ~TestApp() { join_tasks(); }

    // Waits until every task and blocking job started so far has ended; the runtime is
    // gone afterwards.
    void join_tasks() { runtime.reset(); }

    // A page call from "main" through the dispatcher; synchronous commands answer at once.
    Result<Json> invoke(const std::string& command, Json args = Json::object()) {
        auto answer = host.invoke(command, std::move(args));
        if (!answer) return fail("(no answer)");
        return *answer;
    }
    std::filesystem::path prefs_file() const {
        return std::filesystem::path(getenv("XDG_CONFIG_HOME")) / kIdentifier /
               "desktop-preferences-v1.json";
    }

    host::test::TestHost host;
    context::ApplicationContext context;
    std::optional<Runtime> runtime;
    ManagedState state;
    std::unique_ptr<App> app;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace yuvo::shell_test

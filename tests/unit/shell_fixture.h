// What the shell tests share: a recording host (until the shared in-memory host lands), an
// application handle over it, and a fresh profile folder per test.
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
#include "main/app.h"
#include "main/runtime.h"

namespace yuvo::shell_test {

struct FakeWindow {
    std::string title;
    std::string url;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
};

struct EmittedEvent {
    std::optional<std::string> label;
    std::string event;
    Json payload;
};

class RecordingHost final : public host::Host {
public:
    void set_handlers(host::Handlers h) override { handlers = std::move(h); }
    int run() override { return 0; }
    void quit(int code) override {
        std::lock_guard lock(mutex_);
        quit_codes.push_back(code);
        changed_.notify_all();
    }
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        changed_.notify_all();
    }
    Result<void> create_window(const host::WindowSpec& spec) override {
        windows[spec.label] = FakeWindow{spec.title, spec.url, spec.visible, false, spec.focus};
        return {};
    }
    bool has_window(const std::string& label) const override { return windows.count(label); }
    Result<void> show_window(const std::string& l) override {
        return change(l, [](FakeWindow& w) { w.visible = true; });
    }
    Result<void> hide_window(const std::string& l) override {
        return change(l, [](FakeWindow& w) {
            w.visible = false;
            w.focused = false;
        });
    }
    Result<void> unminimize_window(const std::string& l) override {
        return change(l, [](FakeWindow& w) { w.minimized = false; });
    }
    Result<void> focus_window(const std::string& l) override {
        return change(l, [](FakeWindow& w) { w.focused = true; });
    }
    Result<void> set_window_title(const std::string& l, const std::string& title) override {
        return change(l, [&](FakeWindow& w) { w.title = title; });
    }
    Result<void> destroy_window(const std::string& l) override {
        std::lock_guard lock(mutex_);
        if (!windows.erase(l)) return fail("no such window");
        destroyed.push_back(l);
        return {};
    }
    std::optional<std::string> window_url(const std::string& l) const override {
        auto it = windows.find(l);
        if (it == windows.end()) return std::nullopt;
        return it->second.url;
    }
    std::uint64_t window_handle(const std::string&) const override { return 0; }
    Result<void> emit(const std::optional<std::string>& label, const std::string& event,
                      const Json& payload) override {
        std::lock_guard lock(mutex_);
        events.push_back({label, event, payload});
        changed_.notify_all();
        return {};
    }
    Result<void> create_tray(const host::TraySpec& spec) override {
        if (tray_failure) return fail(*tray_failure);
        tray = spec;
        return {};
    }
    Result<void> set_tray_item_label(const std::string& id, const std::string& label) override {
        if (!tray) return fail("no tray");
        for (auto& item : tray->items)
            if (item.id == id) {
                item.label = label;
                return {};
            }
        return fail("no such item");
    }
    void open_dialog(const host::DialogSpec&, std::function<void(host::DialogAnswer)>) override {}
    Result<void> open_uri(const std::string& uri) override {
        if (open_uri_failure) return fail(*open_uri_failure);
        opened_uris.push_back(uri);
        return {};
    }

    // Runs what was posted to the main loop.
    void drain() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }
    // Waits until `ready` holds (checked under the host's lock) or the time is up.
    bool wait_for(const std::function<bool()>& ready,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, ready);
    }
    std::size_t posted() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    std::vector<int> quits() {
        std::lock_guard lock(mutex_);
        return quit_codes;
    }

    host::Handlers handlers;
    std::map<std::string, FakeWindow> windows;
    std::vector<std::string> destroyed;
    std::vector<EmittedEvent> events;
    std::optional<host::TraySpec> tray;
    std::optional<std::string> tray_failure;
    std::vector<std::string> opened_uris;
    std::optional<std::string> open_uri_failure;
    std::vector<int> quit_codes;

private:
    template <class Fn>
    Result<void> change(const std::string& label, Fn fn) {
        std::lock_guard lock(mutex_);
        auto it = windows.find(label);
        if (it == windows.end()) return fail("no such window");
        fn(it->second);
        return {};
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
};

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

// The application handle over the recording host, as start-up would build it.
struct TestApp {
    explicit TestApp(std::vector<std::string> argv = {"/opt/yuvoai/yuvoai-desktop"}) {
        context.identifier = kIdentifier;
        context.version = "0.2.85";
        context.default_window_icon_png = "\x89PNG-icon";
        app = std::make_unique<App>(App{host, context, runtime, state, std::move(argv), "/opt"});
        (void)host.create_window({.label = "main", .url = "yuvoai://localhost/index.html"});
    }
    std::filesystem::path prefs_file() const {
        return std::filesystem::path(getenv("XDG_CONFIG_HOME")) / kIdentifier /
               "desktop-preferences-v1.json";
    }

    RecordingHost host;
    context::ApplicationContext context;
    Runtime runtime;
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

/*
 * Checks what quitting the client and stopping screen control send to the service, and what the
 * host sees afterwards. The quit tests plant odd answers with control() where they need them, call
 * the shutdown code, then read the request log, the exit code and the process id. Tests with
 * several rounds delete the log between them, because its entries add up and are counted. The
 * screen-control tests must also drain the host's main loop, since windows vanish and events
 * arrive through it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <iostream>

#include "main/daemon/daemon_start.h"
#include "main/daemon/shutdown_request.h"
#include "main/screen/stop_screen_control.h"
#include "main/shell/shutdown.h"
#include "main/shell/window_events.h"
#include "service/daemon_fixture.h"
#include "support/probes.h"

namespace yuvo::service_test {
namespace {

using test_support::StagedProbe;

using namespace std::chrono_literals;

// A staged update whose file is a pipe: the write end sees the read end close when the
// update is dropped.
std::vector<Json> requests_to(const std::vector<Json>& log, const std::string& path) {
    std::vector<Json> out;
    for (const auto& r : log)
        if (r.value("path", "") == path) out.push_back(r);
    return out;
}

// Each test starts with a running service; descriptor_ keeps the pid and token it started with,
// for checks after the quit.
class Shutdown : public DaemonFixture {
  protected:
    void SetUp() override {
        context_.identifier = "com.brunalvestokir.yuvoai.desktop";
        auto d = ensure_daemon(app_);
        ASSERT_TRUE(d) << d.error();
        descriptor_ = *d;
    }
    fs::path prefs_file() const {
        return tree_.path() / "config" / context_.identifier / "desktop-preferences-v1.json";
    }
    void stage(StagedProbe& probe, const std::string& channel) {
        (void)state_.pending_update.with([&](std::optional<StagedUpdate>& slot) {
            slot = probe.make(channel);
            return true;
        });
    }
    RuntimeDescriptor descriptor_;
};

TEST_F(Shutdown, ALiveServiceGetsOneShutdownRequestAndTheClientExitsZero) {
    graceful_shutdown(app_);
    EXPECT_EQ(host_.exit_code, 0);
    auto shutdowns = requests_to(request_log(), "/v1/runtime/shutdown");
    ASSERT_EQ(shutdowns.size(), 1u);
    EXPECT_EQ(shutdowns[0]["method"], "POST");
    EXPECT_EQ(shutdowns[0]["body"], Json::object());
    EXPECT_EQ(shutdowns[0]["token_sha256"], sha256_prefix(descriptor_.ipc_token));
    EXPECT_TRUE(wait_gone(static_cast<pid_t>(descriptor_.pid)));
}

TEST_F(Shutdown, AServiceThatFailsItsProbeIsLeftAlone) {
    // The ping now names another instance than the descriptor does, so the client must not take
    // the process for its own service.
    control({{"ping_instance_id", "desktopd-someone-else"}});
    graceful_shutdown(app_);
    EXPECT_EQ(host_.exit_code, 0);
    EXPECT_TRUE(requests_to(request_log(), "/v1/runtime/shutdown").empty());
    // Shows that quit did probe; without it, a quit that never looked at the service would pass
    // too.
    EXPECT_FALSE(requests_to(request_log(), "/v1/runtime/ping").empty());
}

// Whether the staged package is handed to the installer or discarded, it leaves the slot
// and its file is closed; the installer hand-over cannot end the process yet, so the quit
// goes on to stop the service in every case.
TEST_F(Shutdown, AStagedUpdateLeavesAndTheServiceStillStops) {
    struct Case {
        const char* name;
        const char* staged_channel;
        const char* prefs;  // nullptr: no file
    };
    // The last entry must still be well-formed JSON, because the test parses it before writing; it
    // differs in its schema name.
    const Case cases[] = {
        {"current channel", "stable", nullptr},
        {"other channel", "candidate", nullptr},
        {"channel changed to candidate", "candidate",
         R"({"schema":"yuvo.desktop.preferences.v1","onboarding_complete":true,)"
         R"("update_channel":"candidate"})"},
        {"preferences unreadable", "stable", R"({"schema":"other","onboarding_complete":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round stopped its service, so each round needs a running one again. Its pid
        // comes from d, since descriptor_ still describes the one from SetUp.
        auto d = ensure_daemon(app_);
        ASSERT_TRUE(d) << d.error();
        // Removed after the start, so the count of one below covers this quit only; a leftover
        // shutdown entry would make it two.
        fs::remove(runtime_folder() / "stand-in-requests.jsonl");
        fs::remove(prefs_file());
        if (c.prefs) write_json_atomically(prefs_file(), Json::parse(c.prefs));
        StagedProbe probe;
        stage(probe, c.staged_channel);
        // Without the reset, the 0 from the previous round would satisfy the check even if this
        // quit never exited.
        host_.exit_code.reset();

        graceful_shutdown(app_);
        EXPECT_TRUE(probe.dropped());
        EXPECT_FALSE(state_.pending_update.with([](auto& s) { return s.has_value(); }).value());
        EXPECT_EQ(requests_to(request_log(), "/v1/runtime/shutdown").size(), 1u);
        EXPECT_EQ(host_.exit_code, 0);
        EXPECT_TRUE(wait_gone(static_cast<pid_t>(d->pid)));
    }
}

TEST_F(Shutdown, APoisonedSlotCountsAsNothingStaged) {
    StagedProbe probe;
    stage(probe, "stable");
    // Poisoned after staging, so the slot still holds the update but shutdown cannot get at it:
    // the probe stays undropped while the service is stopped as usual.
    state_.pending_update.poison_for_test();
    graceful_shutdown(app_);
    EXPECT_FALSE(probe.dropped());
    EXPECT_EQ(requests_to(request_log(), "/v1/runtime/shutdown").size(), 1u);
    EXPECT_EQ(host_.exit_code, 0);
}

TEST_F(Shutdown, TheBeforeExitRequestGivesUpAfterTwoSecondsWithoutAProbe) {
    fs::remove(runtime_folder() / "stand-in-requests.jsonl");
    // The answer is due after 6000 ms, past the 4000 ms upper bound, so only the client's own
    // limit can end the call in time.
    control({{"rules", {{{"path", "/v1/runtime/shutdown"}, {"delay_ms", 6000}}}}});
    auto started = std::chrono::steady_clock::now();
    shutdown_daemon_blocking();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 4000ms);
    auto log = request_log();
    // One entry in all, and it is the shutdown request, so no ping went before it.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/v1/runtime/shutdown");
    EXPECT_EQ(log[0]["body"], Json::object());
}

// Only an ordinary file is a descriptor. With a FIFO, a socket or a device in its place no
// service counts as running: quit sends nothing and ends at once, and a request starts one.
using OddDescriptor = DaemonFixture;

TEST_F(OddDescriptor, QuitEndsAtOnceAndARequestStartsAService) {
    const std::string path = (runtime_folder() / "runtime-v1.json").string();
    fs::create_directories(runtime_folder());
    for (const char* kind : {"fifo", "socket", "device"}) {
        SCOPED_TRACE(kind);
        fs::remove(path);
        int held = test_support::make_special_file(kind, path);
        // errno is read straight after the failed call, before anything can change it. Making a
        // device node needs a privilege, so EPERM skips that kind alone; other failures stop the
        // test.
        if (held < 0 && errno == EPERM && std::string_view(kind) == "device") {
            std::cerr << "no right to make a device node: that case is left out\n";
            continue;
        }
        ASSERT_GE(held, 0) << std::strerror(errno);
        host_.exit_code.reset();

        auto started = std::chrono::steady_clock::now();
        // Opening a FIFO for reading normally waits for a writer, so the calls that meet the odd
        // node run inside this helper, and the time bound catches a quit that is slow to return.
        test_support::without_blocking_on(path, [this] { graceful_shutdown(app_); });
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        EXPECT_EQ(host_.exit_code, 0);

        auto d = test_support::without_blocking_on(path, [this] { return ensure_daemon(app_); });
        ASSERT_TRUE(d) << d.error();
        // The service it started replaced the node; quit now stops that service.
        graceful_shutdown(app_);
        // The log has not been cleared since the round began, so one request for two quits means
        // the first one sent nothing.
        EXPECT_EQ(requests_to(request_log(), "/v1/runtime/shutdown").size(), 1u);
        EXPECT_TRUE(wait_gone(static_cast<pid_t>(d->pid)));
        fs::remove(runtime_folder() / "stand-in-requests.jsonl");
        if (held > 0) ::close(held);
    }
}

// Runs with the window handlers installed and three windows open: the one that gets closed and the
// two that are told about it.
class ScreenStop : public DaemonFixture {
  protected:
    void SetUp() override {
        install_handlers(app_);
        for (const char* label : {"main", "call", "screen-stop"}) {
            host::WindowSpec spec;
            spec.label = label;
            spec.url = std::string("yuvoai://localhost/") + label + ".html";
            ASSERT_TRUE(host_.create_window(spec));
        }
    }
    // Runs the stop on a worker while this thread serves the main loop, as the host would.
    Result<Json> run_stop() {
        // launch::async forces a separate thread. A deferred task would never report ready, and
        // the loop below would not end.
        auto answer = std::async(std::launch::async, [this] { return stop_screen_control(app_); });
        while (answer.wait_for(1ms) != std::future_status::ready) host_.drain();
        return answer.get();
    }
    void expect_window_gone_and_pages_told() {
        EXPECT_FALSE(host_.has_window("screen-stop"));
        ASSERT_EQ(host_.events.size(), 2u);
        EXPECT_EQ(host_.events[0].label, "call");
        EXPECT_EQ(host_.events[1].label, "main");
        for (const auto& e : host_.events) {
            EXPECT_EQ(e.event, "screen-control-stopped");
            EXPECT_TRUE(e.payload.is_null());
        }
    }
};

TEST_F(ScreenStop, BothStopsAreSentAndTheFirstFailureIsTheAnswer) {
    struct Case {
        Json rules;
        std::string answer;
    };
    // In the first case the call stop fails, so its detail is the answer although the second stop
    // is still sent. In the second only the computer stop fails, so its detail is. In the third
    // both pass, and the first body is returned, not the second.
    const Case cases[] = {
        // The service knows both stops, so their failures are planted.
        {{{{"path", "/v1/computer/call/stop"},
           {"status", 404},
           {"body", R"({"detail":"not_found: /v1/computer/call/stop"})"}}},
         "not_found: /v1/computer/call/stop"},
        {{{{"path", "/v1/computer/call/stop"}, {"body", R"({"ok":true})"}},
          {{"path", "/v1/computer/stop"},
           {"status", 404},
           {"body", R"({"detail":"not_found: /v1/computer/stop"})"}}},
         "not_found: /v1/computer/stop"},
        {{{{"path", "/v1/computer/call/stop"}, {"body", R"({"ok":true})"}},
          {{"path", "/v1/computer/stop"}, {"body", R"({"stopped":true})"}}},
         R"({"ok":true})"},
    };
    ASSERT_TRUE(ensure_daemon(app_));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        control({{"rules", c.rules}});
        fs::remove(runtime_folder() / "stand-in-requests.jsonl");
        host_.events.clear();
        // A finished round has removed the window, so later rounds make it anew; the first still
        // has the one from SetUp.
        if (!host_.has_window("screen-stop")) {
            ASSERT_TRUE(host_.create_window({.label = "screen-stop"}));
        }

        auto answer = run_stop();
        EXPECT_EQ(answer ? answer->dump() : answer.error(), c.answer);
        std::vector<Json> log;  // the probes before each request aside
        for (auto& r : request_log())
            if (r["path"] != "/v1/runtime/ping") log.push_back(r);
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0]["path"], "/v1/computer/call/stop");
        EXPECT_EQ(log[1]["path"], "/v1/computer/stop");
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(log[i]["method"], "POST");
            EXPECT_EQ(log[i]["body"], Json::object());
        }
        // A failed stop is followed by a look at what the service still controls.
        std::vector<std::string> after;
        for (std::size_t i = 2; i < log.size(); ++i)
            after.push_back(log[i]["method"].get<std::string>() + " " +
                            log[i]["path"].get<std::string>());
        const std::vector<std::string> looked = {"GET /v1/computer/call/state",
                                                 "GET /v1/computer/state"};
        // After a success nothing may follow the two stops; after a failure both state reads must
        // come, in this order.
        EXPECT_EQ(after, answer ? std::vector<std::string>() : looked);
        expect_window_gone_and_pages_told();
    }
}

TEST_F(ScreenStop, ClosingTheWindowStopsControlFirstEvenWithoutAService) {
    // No sidecar to start: both requests fail, the window still goes and the pages are told.
    fs::remove(resources_.path() / "yuvoai-desktop-daemon");
    EXPECT_TRUE(host_.request_close("screen-stop"));  // prevented: still there
    // The deadline turns a window that never closes into a failed check instead of a hang.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (host_.has_window("screen-stop") && std::chrono::steady_clock::now() < deadline) {
        if (host_.drain() == 0) std::this_thread::sleep_for(1ms);
    }
    // The loop can end as soon as the window is gone, so a last drain delivers events still
    // queued.
    host_.drain();
    expect_window_gone_and_pages_told();
    EXPECT_EQ(host_.destroyed, std::vector<std::string>{"screen-stop"});
}

}  // namespace
}  // namespace yuvo::service_test

/*
 * Checks when the client starts the service, what it hands to the new process and how a failed
 * start is reported. The tests run a command or call `ensure_daemon`, then compare the descriptor
 * file, the process data under /proc, the request log and the list of starts. Whatever shapes a
 * start, such as the counting script, a scripted fault or a changed variable, has to be set up
 * before the call that causes the start.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "context/build_config.h"
#include "main/daemon/daemon_start.h"
#include "service/daemon_fixture.h"

namespace yuvo::service_test {
namespace {

using namespace std::chrono_literals;

// Splits a /proc file whose strings each end in a NUL byte: "a\0b\0" gives "a" and "b". A file
// that cannot be opened gives an empty list.
std::vector<std::string> proc_strings(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    for (std::size_t at = 0; at < all.size();) {
        auto end = all.find('\0', at);
        out.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Comparing with the "=" included, at the start of the entry, keeps "LD_LIBRARY_PATH=..." from
// being taken for PATH.
bool has_name(const std::vector<std::string>& environ, const std::string& name) {
    for (const auto& e : environ)
        if (e.starts_with(name + "=")) return true;
    return false;
}

using DaemonStart = DaemonFixture;

TEST_F(DaemonStart, ColdStatusStartsTheSidecarWithItsArgumentsAndNoPath) {
    // Both variables are set here so that their absence from the child below proves they were held
    // back, not that they were missing from the start.
    env_.set("PATH", "/usr/bin:/bin");
    env_.set("LD_LIBRARY_PATH", "/nowhere");
    auto status = command("desktop_runtime_status");
    ASSERT_TRUE(status) << status.error();

    auto descriptor = read_runtime_descriptor();
    ASSERT_TRUE(descriptor) << descriptor.error();
    // The whole object is compared, so an additional member in the status would fail as well as a
    // missing one.
    EXPECT_EQ(*status, (Json{{"ok", true},
                             {"instance_id", descriptor->instance_id},
                             {"pid", descriptor->pid},
                             {"started_ms", descriptor->started_ms},
                             {"recovery", "automatic"}}));

    const pid_t pid = static_cast<pid_t>(descriptor->pid);
    EXPECT_EQ(children_of_this_process(), std::vector<pid_t>{pid});
    // The order counts too. The first entry is the path in the resource folder, as the process was
    // started under the link's name.
    std::vector<std::string> expected_cmdline = {
        (resources_.path() / "yuvoai-desktop-daemon").string(),
        "--bff-url",
        config::kBackendBaseUrl,
        "--app-version",
        "0.2.85",
        "--parent-pid",
        std::to_string(::getpid())};
    EXPECT_EQ(proc_strings(pid, "cmdline"), expected_cmdline);

    auto environ = proc_strings(pid, "environ");
    EXPECT_FALSE(has_name(environ, "PATH"));
    EXPECT_FALSE(has_name(environ, "LD_LIBRARY_PATH"));
    EXPECT_FALSE(has_name(environ, "PLAYWRIGHT_BROWSERS_PATH"));
    EXPECT_TRUE(has_name(environ, "LOCALAPPDATA"));
    EXPECT_TRUE(has_name(environ, "HOME"));
    // An allow-list: any other variable that the test process happens to have fails here if it
    // reaches the child.
    for (const auto& e : environ) {
        EXPECT_TRUE(e.starts_with("LOCALAPPDATA=") || e.starts_with("HOME=") ||
                    e.starts_with("XDG_") || e.starts_with("USER=") || e.starts_with("LOGNAME=") ||
                    e.starts_with("LANG=") || e.starts_with("TMPDIR=") || e.starts_with("TMP=") ||
                    e.starts_with("TEMP=") || e.starts_with("DISPLAY=") ||
                    e.starts_with("XAUTHORITY=") || e.starts_with("WAYLAND_DISPLAY=") ||
                    e.starts_with("DBUS_SESSION_BUS_ADDRESS="))
            << e;
    }

    // Only probes reached the service: the status command sends nothing of its own.
    auto log = request_log();
    // An empty log would let the loop below pass without having checked anything.
    ASSERT_FALSE(log.empty());
    for (const auto& entry : log) EXPECT_EQ(entry["path"], "/v1/runtime/ping") << entry.dump();
}

TEST_F(DaemonStart, ALiveServiceIsProbedOnceAndNothingIsStarted) {
    // The script must replace the sidecar before the first command, or the start that command
    // causes would go uncounted.
    count_spawns();
    ASSERT_TRUE(command("desktop_runtime_status"));
    ASSERT_EQ(spawns().size(), 1u);
    const auto before = request_log().size();

    auto auth = command("desktop_auth_status");
    ASSERT_TRUE(auth) << auth.error();
    EXPECT_EQ(*auth, (Json{{"authenticated", false}}));

    auto log = request_log();
    // One probe and the request itself; a second probe or a retry would make the count larger.
    ASSERT_EQ(log.size(), before + 2);
    EXPECT_EQ(log[before]["path"], "/v1/runtime/ping");
    EXPECT_EQ(log[before + 1]["path"], "/v1/auth");
    EXPECT_EQ(spawns().size(), 1u);
}

TEST_F(DaemonStart, AnotherInstanceAnsweringTheProbeMeansNoServiceAndAStart) {
    count_spawns();
    auto first = ensure_daemon(app_);
    ASSERT_TRUE(first) << first.error();
    // The running service now answers probes with a foreign instance id, so the client takes it
    // for someone else's and starts another.
    control({{"ping_instance_id", "desktopd-someone-else"}});

    std::optional<Result<RuntimeDescriptor>> again;
    // `ensure_daemon` blocks while it waits for a service, so it runs on its own thread and this
    // one can change the script meanwhile. The result is read after the join, when the other
    // thread no longer writes it.
    std::thread caller([&] { again.emplace(ensure_daemon(app_)); });
    // The second sidecar cannot take the port and ends; once it has been started, let the
    // first service answer as itself again so that the start wait finds it.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (spawns().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // Has to come before the join: with the foreign id still in place, the start wait would find
    // no service of its own.
    clear_control();
    caller.join();

    EXPECT_EQ(spawns().size(), 2u);
    ASSERT_TRUE(again && *again) << (again ? again->error() : "no answer");
    // The same id as at first shows that the caller ended up with the service that was running all
    // along.
    EXPECT_EQ((*again)->instance_id, first->instance_id);
}

TEST_F(DaemonStart, AServiceLeftBehindIsReplaced) {
    auto first = ensure_daemon(app_);
    ASSERT_TRUE(first) << first.error();
    ::kill(static_cast<pid_t>(first->pid), SIGKILL);  // leaves its descriptor behind
    ASSERT_TRUE(wait_gone(static_cast<pid_t>(first->pid)));
    // The descriptor can still be read although its process is gone, so a readable file alone must
    // not count as a live service.
    ASSERT_TRUE(read_runtime_descriptor());

    auto second = ensure_daemon(app_);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->instance_id, first->instance_id);
    EXPECT_NE(second->pid, first->pid);
}

TEST_F(DaemonStart, StartFailuresNameTheirCause) {
    fs::remove(resources_.path() / "yuvoai-desktop-daemon");
    EXPECT_EQ(command("desktop_runtime_status").error(), "desktop_daemon_start_failed");
    EXPECT_EQ(command("desktop_auth_status").error(), "desktop_daemon_start_failed");

    // With no folder to look in, the code differs from that of a folder that lacks the sidecar.
    app_.resource_dir.clear();  // the client's own folder is unknown
    EXPECT_EQ(command("desktop_runtime_status").error(), "desktop_daemon_sidecar_unavailable");
    EXPECT_TRUE(children_of_this_process().empty());
}

TEST_F(DaemonStart, AServiceThatNeverWritesItsDescriptorTimesOutAndKeepsRunning) {
    control({{"no_descriptor", true}});
    auto started = std::chrono::steady_clock::now();
    // Ten rounds of 100 ms make a wait of at least one second, which gives the lower bound below;
    // the upper bound leaves time for the start itself.
    auto descriptor = ensure_daemon(app_.resource_dir, StartWait{.rounds = 10, .pause = 100ms});
    auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(descriptor ? "answered" : descriptor.error(), "desktop_daemon_start_timeout");
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 5s);
    // Left running, never ended by the client; the fixture stops it by its pid.
    EXPECT_EQ(children_of_this_process().size(), 1u);
}

}  // namespace
}  // namespace yuvo::service_test

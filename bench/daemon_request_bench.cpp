// Times a command that the local service answers (desktop_auth_status: descriptor read,
// probe, request, each over a new loop-back connection) against the real stand-in, first on
// an idle service and then while 64 other requests hang in it. Prints median and p99 per call.
//
// Runs in a private folder tree and stops the stand-in it started by its pid.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "context/application_context.h"
#include "host/test/test_host.h"
#include "main/app.h"
#include "main/daemon/daemon_request.h"
#include "main/daemon/daemon_start.h"
#include "main/dispatch/command_table.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kHanging = 64;

struct Session {
    fs::path tree;
    fs::path runtime;
    yuvo::host::test::TestHost host;
    yuvo::context::ApplicationContext context;
    yuvo::Runtime runtime_pool;
    yuvo::ManagedState state;
    std::unique_ptr<yuvo::App> app;
    yuvo::RuntimeDescriptor descriptor;
    std::vector<std::thread> hanging;

    bool start() {
        std::string pattern = (fs::temp_directory_path() / "yuvo-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return false;
        tree = pattern;
        for (const char* name : {"home", "config", "data", "cache", "local", "resources"})
            fs::create_directories(tree / name);
        ::setenv("HOME", (tree / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (tree / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tree / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (tree / "cache").c_str(), 1);
        ::setenv("LOCALAPPDATA", (tree / "local").c_str(), 1);
        runtime = tree / "local/YuvoAI/Desktop/runtime";
        const char* bin = std::getenv("YUVO_DAEMON_BIN");
        fs::create_symlink(bin ? bin : YUVO_DAEMON_BIN_DEFAULT,
                           tree / "resources/yuvoai-desktop-daemon");
        app = std::make_unique<yuvo::App>(yuvo::App{host,
                                                    context,
                                                    runtime_pool,
                                                    state,
                                                    {"yuvo_bench_daemon"},
                                                    (tree / "resources").string()});
        auto d = yuvo::ensure_daemon(*app);
        if (!d) {
            std::fprintf(stderr, "stand-in did not start: %s\n", d.error().c_str());
            return false;
        }
        descriptor = *d;
        return true;
    }

    std::size_t logged(const std::string& path) const {
        std::ifstream in(runtime / "stand-in-requests.jsonl");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("\"path\":\"" + path + "\"") != std::string::npos) ++n;
        return n;
    }

    bool hang_requests() {
        std::ofstream(runtime / "control.tmp")
            << R"({"rules":[{"path":"/v1/bench/hang","hang":true}]})";
        fs::rename(runtime / "control.tmp", runtime / "stand-in-control.json");
        for (int i = 0; i < kHanging; ++i) {
            hanging.emplace_back([this] {
                (void)yuvo::send_daemon_request(descriptor, "GET", "/v1/bench/hang", std::nullopt,
                                                {std::chrono::seconds(120)});
            });
        }
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (logged("/v1/bench/hang") < kHanging && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return logged("/v1/bench/hang") == kHanging;
    }

    ~Session() {
        // Stopping the stand-in closes the hung connections, which ends their threads.
        if (descriptor.pid) ::kill(static_cast<pid_t>(descriptor.pid), SIGTERM);
        for (auto& t : hanging) t.join();
        std::error_code ignored;
        if (!tree.empty()) fs::remove_all(tree, ignored);
    }
};

Session* session = nullptr;

void time_auth_status(benchmark::State& state) {
    const yuvo::CommandSpec* spec = yuvo::find_command("desktop_auth_status");
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = Clock::now();
        auto answer = spec->body(*session->app, yuvo::Call{"", {}, spec->limit});
        auto end = Clock::now();
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(answer);
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_AuthStatusUnloaded(benchmark::State& state) {
    time_auth_status(state);
}

void BM_AuthStatusWhile64Hang(benchmark::State& state) {
    if (session->hanging.empty() && !session->hang_requests()) {
        state.SkipWithError("the hanging requests did not reach the stand-in");
        return;
    }
    time_auth_status(state);
}

BENCHMARK(BM_AuthStatusUnloaded)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AuthStatusWhile64Hang)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Session s;
    if (!s.start()) return 1;
    session = &s;
    // Warm the loader and the service before anything is timed.
    for (int i = 0; i < 50; ++i) (void)yuvo::daemon_request(*s.app, "GET", "/v1/auth");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    session = nullptr;
    return 0;
}

// Times a command that the local service answers (desktop_auth_status: descriptor read,
// probe, request, each over a new loop-back connection) against the real stand-in, first on
// an idle service and then while 64 other requests hang in it. Prints median and p99 per call.
// Then runs the road of desktop_chats (the probe and the seeded list, about 19 KB) over the
// client's own HTTP client (cpp-httplib's), the hand-written one it replaced and libcurl's, in
// turns, so that the machine's load falls on the three alike. Every figure includes the stand-in's
// own time.
//
// Then the call window's preparation (desktop_prepare_call: the sweep of closed calls, then a
// GET and a POST of the chat's settings) beside its floor, the same GET and POST through the
// chat's own settings commands, and each of its parts alone, in turns, timed natively (the
// page's clock has 1 ms steps): no page trip in any of them.
//
// Runs in a private folder tree and stops the stand-in it started by its pid.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/ids.h"
#include "common/json_reader.h"
#include "common/verbatim_json.h"
#include "context/application_context.h"
#include "host/test/test_host.h"
#include "loopback_roads.h"
#include "main/app.h"
#include "main/daemon/daemon_request.h"
#include "main/daemon/daemon_start.h"
#include "main/dispatch/command_table.h"
#include "main/voice/voice_bodies.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kHanging = 64;
constexpr int kSeededChats = 82;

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
        // The stand-in signs this account in; the chat list needs a signed-in user.
        fs::create_directories(tree / "config/yuvoai-desktop-daemon");
        std::ofstream(tree / "config/yuvoai-desktop-daemon/dev-account.json")
            << R"({"login":"bench@example.test","password":"Pass-for-the-bench-7c1f"})";
        fs::permissions(tree / "config/yuvoai-desktop-daemon", fs::perms::owner_all);
        fs::permissions(tree / "config/yuvoai-desktop-daemon/dev-account.json",
                        fs::perms::owner_read | fs::perms::owner_write);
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
        auto signed_in = yuvo::send_daemon_request(
            descriptor, "POST", yuvo::service_path({"auth", "login"}),
            yuvo::Json{{"login", "bench@example.test"}, {"password", "Pass-for-the-bench-7c1f"}});
        if (!signed_in) {
            std::fprintf(stderr, "sign-in refused: %s\n", signed_in.error().c_str());
            return false;
        }
        return true;
    }

    std::size_t logged(const std::string& path) const {
        std::ifstream in(runtime / "stand-in-requests.jsonl");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("\"path\":\"" + path + "\"") != std::string::npos) ++n;
        return n;
    }

    // The demo seed's list is about 3 KB; the stand-in's extra chats bring it to the size of
    // a real user's first page (about 19 KB).
    bool grow_chat_list() {
        std::ofstream(runtime / "control.tmp") << R"({"seed_chats":)" << kSeededChats << "}";
        fs::rename(runtime / "control.tmp", runtime / "stand-in-control.json");
        char last[32];
        std::snprintf(last, sizeof last, "chat-many-%05d", kSeededChats);
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            auto list = yuvo::send_daemon_request(
                descriptor, "GET", yuvo::service_path({"chat", "chats"}), std::nullopt);
            if (list && list->dump().find(last) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool hang_requests() {
        std::ofstream(runtime / "control.tmp")
            << R"({"rules":[{"path":"/v1/bench/hang","hang":true}]})";
        fs::rename(runtime / "control.tmp", runtime / "stand-in-control.json");
        for (int i = 0; i < kHanging; ++i) {
            hanging.emplace_back([this] {
                (void)yuvo::send_daemon_request(descriptor, "GET",
                                                yuvo::service_path({"bench", "hang"}), std::nullopt,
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

double median(std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

double p99(std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// One road per client and turn, the order turning too; every answer must be the same list.
void BM_ChatsOverThreeClients(benchmark::State& state) {
    const yuvo::CommandSpec* spec = yuvo::find_command("desktop_chats");
    using Road = std::function<yuvo::Result<yuvo::Json>()>;
    const Road roads[3] = {
        [&] {
            return spec->body(*session->app, yuvo::Call{"", {}, spec->limit});
        },
        [] { return yuvo::bench::handwritten_get("/v1/chat/chats"); },
        [] { return yuvo::bench::curl_get("/v1/chat/chats"); },
    };
    if (!session->grow_chat_list()) {
        state.SkipWithError("the stand-in did not add the chats");
        return;
    }
    const auto expected = roads[0]();
    if (!expected) {
        state.SkipWithError(expected.error().c_str());
        return;
    }
    std::vector<double> ms[3];
    std::size_t turn = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t which = (turn + k) % 3;
            auto start = Clock::now();
            auto answer = roads[which]();
            auto end = Clock::now();
            if (!answer || *answer != *expected) {
                state.SkipWithError(answer ? "a different answer" : answer.error().c_str());
                return;
            }
            benchmark::DoNotOptimize(answer);
            ms[which].push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        ++turn;
    }
    const double handwritten = median(ms[1]);
    state.counters["page_bytes"] = static_cast<double>(yuvo::is_verbatim_json(*expected)
                                                           ? yuvo::verbatim_text(*expected).size()
                                                           : expected->dump().size());
    // The client's own is cpp-httplib's.
    state.counters["httplib_median_ms"] = median(ms[0]);
    state.counters["httplib_p99_ms"] = p99(ms[0]);
    state.counters["handwritten_median_ms"] = handwritten;
    state.counters["handwritten_p99_ms"] = p99(ms[1]);
    state.counters["curl_median_ms"] = median(ms[2]);
    state.counters["curl_p99_ms"] = p99(ms[2]);
    state.counters["httplib_to_handwritten"] = median(ms[0]) / handwritten;
    state.counters["curl_to_handwritten"] = median(ms[2]) / handwritten;
}

yuvo::Call command_call(const yuvo::CommandSpec& spec, std::string window, const yuvo::Json& args) {
    auto decoded = yuvo::decode_args(spec.name, spec.args, args);
    if (!decoded) throw std::runtime_error(decoded.error());
    return yuvo::Call{std::move(window), std::move(*decoded), spec.limit};
}

// The preparation and its floor in turns, so that the machine's load falls on both alike; the
// parts in the same turns: the sweep with nothing closed, the descriptor read and probe, and
// the GET and the POST each sent without them.
void BM_PrepareCallBesideItsFloor(benchmark::State& state) {
    const std::string chat = "chat-trip";
    const auto* prepare = yuvo::find_command("desktop_prepare_call");
    const auto* get = yuvo::find_command("desktop_chat_execution_settings");
    const auto* set = yuvo::find_command("desktop_set_chat_execution_preset");
    auto call = std::make_shared<yuvo::CallState>(yuvo::new_picker_selection_id(), chat, "omni");
    if (!session->state.call_registry.append(call)) {
        state.SkipWithError("the registry refused the call");
        return;
    }
    const auto prepare_call =
        command_call(*prepare, "call", yuvo::Json{{"chatId", chat}, {"callId", call->call_id}});
    const auto get_call = command_call(*get, "", yuvo::Json{{"chatId", chat}});
    const auto path = yuvo::service_path({"chat", "chats", chat, "execution-settings"});
    enum { kPrepare, kFloor, kSweep, kProbe, kGet, kPost, kRoads };
    std::vector<double> ms[kRoads];
    auto timed = [&](int road, auto&& run) -> bool {
        auto start = Clock::now();
        const bool ok = run();
        ms[road].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return ok;
    };
    for (auto _ : state) {
        std::string failed;
        auto note = [&](const auto& result) {
            if (!result && failed.empty()) failed = result.error();
            return static_cast<bool>(result);
        };
        timed(kPrepare, [&] { return note(prepare->body(*session->app, prepare_call)); });
        timed(kFloor, [&] {
            auto settings = get->body(*session->app, get_call);
            if (!note(settings)) return false;
            // The command hands the service's text on as it came; the page would parse it.
            const yuvo::Json value = yuvo::is_verbatim_json(*settings)
                                         ? yuvo::Json::parse(yuvo::verbatim_text(*settings))
                                         : *settings;
            const auto revision = value["selection"]["revision"].get<std::int64_t>();
            return note(
                set->body(*session->app, command_call(*set, "",
                                                      yuvo::Json{{"chatId", chat},
                                                                 {"presetId", "omni"},
                                                                 {"expectedRevision", revision},
                                                                 {"loadModel", true}})));
        });
        timed(kSweep, [&] {
            std::lock_guard lock(session->state.call_settings_lock);
            return note(yuvo::restore_closed_calls(*session->app));
        });
        timed(kProbe, [&] { return note(yuvo::ensure_daemon(*session->app)); });
        yuvo::Json current;
        timed(kGet, [&] {
            auto answer = yuvo::send_daemon_request(session->descriptor, "GET", path, std::nullopt,
                                                    {.limit = yuvo::Limit::Long});
            if (note(answer)) current = *answer;
            return static_cast<bool>(answer);
        });
        timed(kPost, [&] {
            return note(yuvo::send_daemon_request(
                session->descriptor, "POST", path,
                yuvo::Json{{"expected_revision", current["selection"]["revision"]},
                           {"load_model", true},
                           {"preset_id", "omni"}},
                {.limit = yuvo::Limit::Long}));
        });
        if (!failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
    }
    call->closed = true;
    const double floor = median(ms[kFloor]);
    state.counters["prepare_median_ms"] = median(ms[kPrepare]);
    state.counters["prepare_p99_ms"] = p99(ms[kPrepare]);
    state.counters["floor_median_ms"] = floor;
    state.counters["floor_p99_ms"] = p99(ms[kFloor]);
    state.counters["prepare_to_floor"] = median(ms[kPrepare]) / floor;
    state.counters["sweep_median_ms"] = median(ms[kSweep]);
    state.counters["probe_median_ms"] = median(ms[kProbe]);
    state.counters["get_alone_median_ms"] = median(ms[kGet]);
    state.counters["post_alone_median_ms"] = median(ms[kPost]);
}

// A 10 s dictation (16 kHz, 16-bit, mono, a sine) as the page sends it: WAV in Base64.
std::string dictation_audio() {
    constexpr std::uint32_t kSamples = 10 * 16000;
    std::string wav = "RIFF";
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wav += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(36 + 2 * kSamples, 4);
    wav += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
    wav += "data";
    put(2 * kSamples, 4);
    for (std::uint32_t i = 0; i < kSamples; ++i)
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::sin(i / 7.0) * 16000)), 2);
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < wav.size(); i += 3) {
        const std::size_t left = wav.size() - i;
        std::uint32_t n = static_cast<unsigned char>(wav[i]) << 16;
        if (left > 1) n |= static_cast<unsigned char>(wav[i + 1]) << 8;
        if (left > 2) n |= static_cast<unsigned char>(wav[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += left > 1 ? kAlphabet[(n >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// Dictation's transcription natively, in turns with its parts: the page's message parsed as
// the bridge parses it, the arguments checked, and the command's body (the request to the
// service and its answer). The page's side and WebKit's copies come on top in the client.
void BM_TranscribeTenSeconds(benchmark::State& state) {
    const auto* spec = yuvo::find_command("desktop_transcribe_voice");
    const std::string audio = dictation_audio();
    const std::string message = R"({"key":"0123456789abcdef0123456789abcdef","cmd":)"
                                R"("desktop_transcribe_voice","args":{"audio":")" +
                                audio + "\"}}";
    enum { kWhole, kParse, kBody, kRoads };
    std::vector<double> ms[kRoads];
    for (auto _ : state) {
        auto start = Clock::now();
        yuvo::Json parsed = yuvo::read_json_text(message, 64);
        auto parsed_at = Clock::now();
        auto call = command_call(*spec, "", parsed["args"]);
        auto body_at = Clock::now();
        auto answer = spec->body(*session->app, call);
        auto end = Clock::now();
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(answer);
        auto span = [](auto a, auto b) {
            return std::chrono::duration<double, std::milli>(b - a).count();
        };
        ms[kWhole].push_back(span(start, end));
        ms[kParse].push_back(span(start, parsed_at));
        ms[kBody].push_back(span(body_at, end));
    }
    state.counters["audio_chars"] = static_cast<double>(audio.size());
    state.counters["whole_median_ms"] = median(ms[kWhole]);
    state.counters["parse_median_ms"] = median(ms[kParse]);
    state.counters["body_median_ms"] = median(ms[kBody]);
    state.counters["body_p99_ms"] = p99(ms[kBody]);
}

BENCHMARK(BM_AuthStatusUnloaded)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatsOverThreeClients)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareCallBesideItsFloor)
    ->Iterations(500)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscribeTenSeconds)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);
// Last: the hanging requests stay in the service until it stops.
BENCHMARK(BM_AuthStatusWhile64Hang)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Session s;
    if (!s.start()) return 1;
    session = &s;
    // Warm the loader and the service before anything is timed.
    for (int i = 0; i < 50; ++i)
        (void)yuvo::daemon_request(*s.app, "GET", yuvo::service_path({"auth"}));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    session = nullptr;
    return 0;
}

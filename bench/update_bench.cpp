// Check, download, verification and staging of a 64 MiB package from a loop-back HTTPS
// channel: the time of each whole check and the peak memory growth over it, which should stay
// near one package size (the package is held in memory once).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/tls_test_server.h"
#include "../tests/support/update_fixtures.h"
#include "../tests/unit/shell_fixture.h"
#include "main/update/check.h"

namespace {

// VmHWM is the highest resident size so far, given by Linux in kB. stol skips the blanks before
// the number and stops at the unit; -1 means that the line was not found.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Sets the peak back to the current resident size. Without this the peak of one round would hide
// the growth of the next. The temporary stream is flushed and closed within the statement, so the
// reset is done on return.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main() {
#ifndef YUVO_TEST_HOOKS
    std::puts("update bench: needs a test build (YUVO_TEST_HOOKS=ON)");
    return 0;
#else
    using namespace yuvo;
    constexpr std::size_t kSize = 64ull * 1024 * 1024;
    std::string package(kSize, '\0');
    // The fixed seed gives the same package on every run. 64 MiB is a multiple of 8, so the loop
    // leaves no byte unfilled.
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= kSize; i += 8) {
        auto v = random();
        std::memcpy(package.data() + i, &v, 8);
    }
    test_support::MinisignKey key;
    const std::string signature = key.sign(package, "version:0.2.86 channel:stable");

    shell_test::Profile profile;
    // Declared after the package and the signature, so it is destroyed before them: its handlers
    // hold references to both.
    test_support::TlsTestServer server;
    server.routes().Get(
        "/api/desktop/update/stable/linux/x86_64/0.2.85",
        [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                Json{{"version", "0.2.86"}, {"url", server.base() + "/p"}, {"signature", signature}}
                    .dump(),
                "application/json");
        });
    // Served from the one buffer in slices: the server adds no copy of its own to the figure.
    server.routes().Get("/p", [&](const httplib::Request&, httplib::Response& res) {
        // Each call sends at most 1 MiB and httplib asks again from the new offset, so the package
        // takes at least 64 calls.
        res.set_content_provider(package.size(), "application/octet-stream",
                                 [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                     return sink.write(package.data() + offset,
                                                       std::min<size_t>(length, 1 << 20));
                                 });
    });
    server.start();
    setenv("YUVO_TEST_UPDATE_BASE_URL", server.base().c_str(), 1);
    setenv("YUVO_TEST_UPDATE_CA_FILE", test_support::test_certificates().ca_file().c_str(), 1);
    setenv("YUVO_TEST_UPDATE_PUBLIC_KEY", key.public_key().c_str(), 1);

    std::vector<double> seconds;
    long worst_growth = 0;
    for (int round = 0; round < 5; ++round) {
        // Built before the reset and the clock start, so its setup counts in neither figure.
        shell_test::TestApp t;
        reset_peak();
        // The baseline already holds the server's own copy of the package, so only what the check
        // adds is measured.
        long before = peak_kib();
        auto start = std::chrono::steady_clock::now();
        auto answer = check_for_update(*t.app);
        auto end = std::chrono::steady_clock::now();
        if (!answer) {
            std::printf("update bench: check failed: %s\n", answer.error().c_str());
            return 1;
        }
        worst_growth = std::max(worst_growth, peak_kib() - before);
        seconds.push_back(std::chrono::duration<double>(end - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // The growth is in KiB: 67584 is 66.0 MiB, or 1.03 times the package. The median is the third
    // of the five sorted times.
    std::printf(
        "update check + download + verify + stage, 64 MiB over loop-back HTTPS: median %.3f s, "
        "max %.3f s (5 rounds); peak memory growth %.1f MiB = %.2f x the package\n",
        seconds[seconds.size() / 2], seconds.back(), worst_growth / 1024.0,
        worst_growth / 1024.0 / 64.0);
    return 0;
#endif
}

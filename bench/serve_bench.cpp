// Times serve_asset for "/index.html" and for the largest embedded file (what the scheme
// handler calls for every page request) and prints median and p99 per call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "context/application_context.h"
#include "context/asset_serving.h"

namespace {

struct Figures {
    double median_us;
    double p99_us;
};

// Times each call by itself, then sorts the samples and reads both figures off by index: of 2000
// runs, elements 1000 and 1980; of 200, elements 100 and 198. It needs at least one run, as an
// empty vector has no element to read.
Figures time_serving(const yuvo::context::ApplicationContext& ctx, const std::string& path,
                     int runs) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(runs));
    // Summing the sizes makes use of every result, and a total of zero shows that the path served
    // no bytes.
    std::size_t sink = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto served = yuvo::context::serve_asset(*ctx.assets, path, ctx.content_security_policy);
        auto end = std::chrono::steady_clock::now();
        sink += served.body.size();
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (sink == 0) std::fprintf(stderr, "nothing served for %s\n", path.c_str());
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

}  // namespace

int main() {
    auto& assets = yuvo::context::embedded_assets();
    auto ctx = yuvo::context::build_application_context(assets);
    std::string largest;
    std::size_t largest_size = 0;
    // Entries without a body are skipped, and of equally large files the first one stays.
    for (const auto& entry : assets.iterate()) {
        auto body = assets.get(entry.key);
        if (body && body->size() > largest_size) {
            largest_size = body->size();
            largest = std::string(entry.key);
        }
    }
    const int runs = 2000;
    auto index = time_serving(ctx, "/index.html", runs);
    // Only a file above 1 MiB drops to 200 runs, which bounds the total time; one of exactly 1 MiB
    // still gets 2000.
    auto big = time_serving(ctx, largest, largest_size > (1u << 20) ? 200 : runs);
    std::printf("serve /index.html: median %.1f us, p99 %.1f us (target median <= 500 us)\n",
                index.median_us, index.p99_us);
    std::printf("serve %s (%zu bytes, largest): median %.1f us, p99 %.1f us\n", largest.c_str(),
                largest_size, big.median_us, big.p99_us);
    return 0;
}

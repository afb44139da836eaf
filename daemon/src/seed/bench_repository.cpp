#include "seed/bench_repository.h"

#include <cstdio>

namespace standin {

void add_bench_repository(World& world) {
    std::lock_guard<std::mutex> lock(world.mutex);
    if (world.files.contains("bench/long.log")) return;
    char name[32];
    for (int i = 1; i <= kBenchFolderEntries; ++i) {
        std::snprintf(name, sizeof name, "bench/folder/entry-%04d.txt", i);
        world.files.emplace(name, "entry\n");
    }
    // In name order, each placed just before the name that follows the folder: the request
    // that brings the switch in pays for 50,000 names, not for 50,000 searches of the map.
    const auto after = world.files.lower_bound("bench/huge/");
    for (int i = 1; i <= kBenchHugeFolderEntries; ++i) {
        std::snprintf(name, sizeof name, "bench/huge/entry-%05d.txt", i);
        world.files.emplace_hint(after, name, "entry\n");
    }
    std::string text;
    text.reserve(6'500'000);
    char line[96];
    for (int i = 1; i <= kBenchFileLines; ++i) {
        if (i == kBenchLongLine) {
            text.append(20000, 'w');
            text.push_back('\n');
            continue;
        }
        const int n =
            std::snprintf(line, sizeof line,
                          "2026-12-14T10:%02d:%02d.%03dZ worker-%02d handled request %06d ok\n",
                          i / 3600 % 60, i / 60 % 60, i % 1000, i % 16, i);
        text.append(line, static_cast<size_t>(n));
    }
    world.files.emplace("bench/long.log", std::move(text));
}

}  // namespace standin

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "main/state/pending_selections.h"

namespace yuvo {
namespace {

// Pickers on workers put selections while page calls take them: every id is taken exactly
// once, none is lost, and the map ends empty. Under ThreadSanitizer (scripts/tsan.sh) this
// also shows that no access escapes the lock.
TEST(PendingSelections, ConcurrentPutsAndTakesLoseNothingAndTakeEachIdOnce) {
    PendingChatAttachments pending;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> pickers;
    for (int t = 0; t < kThreads; ++t)
        pickers.emplace_back([&pending, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string id = "pick-" + std::to_string(t) + "-" + std::to_string(i);
                pending.with([&](auto& map) {
                    return map.emplace(id, PendingAttachment{"chat-1", "/tmp/f", "f", 1, 2}).second;
                });
            }
        });
    std::vector<int> taken(kThreads, 0);
    std::vector<std::thread> takers;
    for (int t = 0; t < kThreads; ++t)
        takers.emplace_back([&pending, &taken, t] {
            int got = 0;
            while (got < kEach) {
                std::string id = "pick-" + std::to_string(t) + "-" + std::to_string(got);
                if (*pending.with([&](auto& map) { return map.erase(id) == 1; })) ++got;
            }
            taken[t] = got;
        });
    for (auto& thread : pickers) thread.join();
    for (auto& thread : takers) thread.join();
    for (int count : taken) EXPECT_EQ(count, kEach);
    EXPECT_EQ(*pending.with([](auto& map) { return map.size(); }), 0u);
    EXPECT_FALSE(pending.poisoned());
}

}  // namespace
}  // namespace yuvo

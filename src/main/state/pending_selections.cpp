#include "main/state/pending_selections.h"

#include <random>

namespace yuvo {

namespace {
std::size_t process_seed() {
    static const std::size_t seed = [] {
        std::random_device rd;
        return (static_cast<std::size_t>(rd()) << 32) ^ rd();
    }();
    return seed;
}
}  // namespace

SeededHash::SeededHash() : seed(process_seed()) {}

std::size_t SeededHash::operator()(const std::string& key) const noexcept {
    // FNV-1a over the key, started from the process seed, then mixed.
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

}  // namespace yuvo

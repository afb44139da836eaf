// Writes a large page file for test builds only: text that compresses about as well as the
// model and WebAssembly files pages embed, so serving it costs what serving those would.
// Usage: yuvo_make_large_asset PATH BYTES
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
    std::uint64_t state = 0x9e3779b97f4a7c15u;  // fixed: the same file in every build
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::string words[256];
    for (auto& w : words)
        for (std::size_t n = 2 + next() % 9; n > 0; --n) w += static_cast<char>('a' + next() % 26);
    std::string out;
    out.reserve(bytes + 64);
    while (out.size() < bytes) {
        auto r = next();
        out += words[r & 0xff];
        out += (r >> 8) % 7 == 0 ? std::to_string((r >> 16) % 100000) + "\n" : " ";
    }
    out.resize(bytes);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

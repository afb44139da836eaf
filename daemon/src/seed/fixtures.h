// Files embedded into the stand-in at build time (daemon/fixtures/), for the seeded project
// and the browser picture.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Fixture {
    std::string_view name;  // relative to daemon/fixtures/, "/"-separated
    std::string_view bytes;
};

const std::vector<Fixture>& fixtures();

// The bytes of one fixture; empty when there is none of that name.
inline std::string fixture_bytes(std::string_view name) {
    for (const auto& f : fixtures())
        if (f.name == name) return std::string(f.bytes);
    return {};
}

}  // namespace standin

// Wall-clock time as the local service and the pages count it.
#pragma once

#include <cstdint>

namespace yuvo {

// Milliseconds since 1970 by the wall clock; 0 when the clock stands earlier.
std::uint64_t unix_time_ms();

}  // namespace yuvo

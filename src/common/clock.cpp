/*
 * Reads the system clock and cuts the time since its epoch down to whole milliseconds.
 */
#include "common/clock.h"

#include <chrono>

namespace yuvo {

std::uint64_t unix_time_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // Cast to unsigned, a negative count would become a huge time in the future.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace yuvo

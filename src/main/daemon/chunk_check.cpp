/*
 * Follows a chunked body through a small state machine that keeps its place between calls, so the
 * bytes may be split anywhere. For "5\r\nhello\r\n0\r\n\r\n" the states run size, data, data_end,
 * size, last, done. Data is only counted, while the other lines are collected up to their newline
 * and judged by end_line. Once broken, the state never changes again.
 */
#include "main/daemon/chunk_check.h"

#include <algorithm>
#include <cstdlib>

namespace yuvo {

void ChunkCheck::take(const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size && state_ != State::broken;) {
        if (state_ == State::data) {
            // Takes the smaller of what the chunk still lacks and what this call holds: with 5
            // left and 3 bytes given, 2 remain for the next call.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, size - i));
            left_ -= n;
            i += n;
            if (left_ == 0) state_ = State::data_end;
            continue;
        }
        line_.push_back(bytes[i++]);
        if (line_.back() == '\n') end_line();
    }
}

void ChunkCheck::end_line() {
    switch (state_) {
        case State::size: {
            // Read as the library reads it, so both agree on each chunk's length.
            char* end = nullptr;
            const unsigned long n = std::strtoul(line_.c_str(), &end, 16);
            // No hex digit was read, as on a blank line, so this is no chunk size.
            if (end == line_.c_str()) {
                state_ = State::broken;
            } else if (n == 0) {
                state_ = State::last;
            } else {
                left_ = n;
                state_ = State::data;
            }
            break;
        }
        case State::data_end:
            state_ = line_ == "\r\n" ? State::size : State::broken;
            break;
        case State::last:
            // Only an empty line may follow the zero-size chunk; a trailer field here makes the
            // body broken.
            state_ = line_ == "\r\n" ? State::done : State::broken;
            break;
        default:
            state_ = State::broken;  // nothing may follow the last chunk
    }
    line_.clear();
}

}  // namespace yuvo

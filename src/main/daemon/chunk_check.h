// The library HTTP client ends a chunked body as if it were whole when the line after a
// chunk's data is not an empty line, so a cut or mangled body could be taken for the answer.
// This follows the same bytes the library reads for the body and tells whether the last chunk
// really came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace yuvo {

class ChunkCheck {
  public:
    // The next bytes the library read of the body.
    void take(const char* bytes, std::size_t size);
    // True once the last chunk and the empty line after it were read, and nothing else.
    bool whole() const { return state_ == State::done; }

  private:
    enum class State { size, data, data_end, last, done, broken };

    void end_line();

    State state_ = State::size;
    std::string line_;
    std::uint64_t left_ = 0;
};

}  // namespace yuvo

// The client's former hand-written answer reader, kept only so that the benchmark can set the
// library client beside it. Reads one HTTP/1.1 answer as its bytes arrive: interim (1xx) answers
// are skipped, then come the status line and headers, then the body, framed by the chunked coding,
// by Content-Length, or by the end of the connection.
//
// Lines may end in CRLF or in a bare LF. The head may take at most kMaxHeadBytes; the body has
// no limit of its own (the exchange's time limit bounds it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace yuvo::bench {

class HttpAnswerReader {
  public:
    static constexpr std::size_t kMaxHeadBytes = 100 * 1024;

    enum class Step {
        more,    // the answer goes on
        done,    // the whole answer is read; later bytes are ignored
        broken,  // what came cannot be read as an HTTP answer
    };

    // The next bytes received.
    Step take(std::string_view bytes);
    // The peer closed its end: done when the body runs to the close, else broken.
    Step closed();

    // True once the status line and headers of the final answer are read.
    bool head_read() const { return head_complete_; }
    int status() const { return status_; }
    std::string& body() { return body_; }

  private:
    enum class Phase {
        head,
        length,
        chunk_size,
        chunk_data,
        chunk_end,
        trailers,
        to_close,
        done,
        broken
    };

    Step advance();
    // Reads one head (status line and header lines, without the empty line that ends it) and
    // sets the phase that follows it; false when it is not the head of an answer.
    bool read_head(std::string_view head);
    enum class Line { read, wanting, too_long };
    // The next whole line of pending_, without its line ending, when one of at most `limit`
    // bytes is there; `wanting` while it may still come, `too_long` once it cannot.
    Line next_line(std::string_view& line, std::size_t limit);
    // Moves up to left_ pending bytes into the body; true when left_ reaches 0.
    bool take_counted();
    Step fail();

    Phase phase_ = Phase::head;
    bool head_complete_ = false;
    std::string pending_;      // received, not yet consumed
    std::size_t used_ = 0;     // bytes of pending_ already consumed
    std::size_t scanned_ = 0;  // head bytes already searched for the empty line
    int status_ = 0;
    std::uint64_t left_ = 0;  // of the body (Content-Length) or of the current chunk
    std::string body_;
};

}  // namespace yuvo::bench

// A run's event stream: the journal after the reader's cursor, then the events as they
// happen, a comment every 15 s so that idle connections stay open, and the end after the
// run's terminal event. Written against the world's clock and a small reader interface, so
// that tests can follow a run through minutes of its time without waiting for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "world/world.h"

namespace standin {

inline constexpr uint64_t kCommentEveryMs = 15000;

// A journal cursor: two runs of ASCII digits joined by "-", at most 80 bytes, leading zeros
// kept as sent. Nullopt when the text is not one.
std::optional<std::pair<std::string, std::string>> parse_cursor(std::string_view text);

// Whether the id `number`-`n` comes after the cursor, comparing both halves as numbers of
// any length.
bool after_cursor(uint64_t number, uint64_t n, const std::pair<std::string, std::string>& cursor);

// One event in the stream's wire form: "id:", "event:" (absent for an unnamed event), one
// "data:" line, a blank line.
std::string sse_event(int run_number, const JournalEvent& event);

class StreamReader {
  public:
    virtual ~StreamReader() = default;
    // False when the reader has gone.
    virtual bool write(std::string_view text) = 0;
    // Returns at `at` on the world's clock or earlier (the run may change meanwhile); false
    // when the reader has gone or the service stops.
    virtual bool wait_until(uint64_t at) = 0;
};

enum class StreamEnd { finished, cut, reader_gone, run_gone };

// Sends the run's events after `after_id` ("" for all of them) until its terminal event.
// Takes the world's lock only to look, never while writing or waiting.
StreamEnd follow_run(World& world, const std::string& run_id, const std::string& after_id,
                     StreamReader& reader);

}  // namespace standin

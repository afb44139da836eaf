// A voice session's event stream: each event as it falls due on the world's clock, a comment
// every 15 s so that a quiet call's connection stays open, and the end after "closed" or
// "error". Written against the world's clock and the stream reader of run streams, so that
// tests can follow a whole call without waiting for it.
#pragma once

#include <string>

#include "world/run_stream.h"
#include "world/world.h"

namespace standin {

// One event in the wire form: "event:", one "data:" line, a blank line.
std::string duplex_sse(const DuplexEvent& event);

// Sends the session's events until it ends; the session is over afterwards, however the
// stream ended. Takes the world's lock only to look, never while writing or waiting.
StreamEnd follow_duplex(World& world, const std::string& session_id, StreamReader& reader);

}  // namespace standin

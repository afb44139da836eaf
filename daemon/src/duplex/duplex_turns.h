// The turns of a voice session: the reply a final input gets, its events laid out on the world
// clock (thinking, speech in 0.2 s packets, phrase boundaries, the end and the commit), and
// what an interruption takes back. Call everything under the world's lock.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"
#include "duplex/duplex.h"
#include "duplex/duplex_scripts.h"
#include "world/world.h"

namespace standin {

inline constexpr size_t kChunkSamples = 4800;   // 0.2 s at 24 kHz
inline constexpr uint64_t kChunkEveryMs = 100;  // speech is made twice as fast as it is heard

std::string event_text(const yuvo::Json& data);

// Adds an event in time order (after those due at the same time) and wakes the stream.
void schedule_event(DuplexSession& session, DuplexEvent event);

struct FinalInput {
    std::string request_id;
    yuvo::Json grant;  // the input's `trainer`, or null
    yuvo::Json frame;  // the id of its screen frame, or null
};

// The reply the chat's next final input gets: the script's entry for it, else the default
// cycle, with the script's keys for every reply applied first.
DuplexReply plan_reply(World& world, const std::string& chat_id, const FinalInput& input,
                       const DuplexScript* script);

// Lays the turn out from now, or queues it behind the generation that still runs: a new
// reply never starts while the page still plays one.
void take_turn(World& world, DuplexSession& session, DuplexTurn turn);

// A generation ends: it was all heard, or it was cut after `played` samples.
void complete_generation(World& world, DuplexSession& session, DuplexGeneration& generation);
void interrupt_generation(World& world, DuplexSession& session, DuplexGeneration& generation,
                          uint64_t played);

// Takes back whatever the request has not sent yet.
void cancel_request(World& world, DuplexSession& session, const std::string& request_id);

DuplexGeneration* find_generation(DuplexSession& session, const std::string& id);
// The generation that has not ended, if any.
DuplexGeneration* running_generation(DuplexSession& session);

}  // namespace standin

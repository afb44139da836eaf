// Tickets for a run's event stream. A page's EventSource cannot send the token header, so a
// ticket in the stream's URL stands in for it: random, single use, short-lived, and good
// only for the run and the cursor it was asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "routes/call.h"
#include "world/world.h"

namespace standin {

inline constexpr uint64_t kTicketTtlMs = 60000;

// Call under the world's lock. Forgets the tickets that have expired meanwhile.
std::string issue_ticket(World& world, const std::string& run_id, const std::string& after_id,
                         uint64_t ttl_ms);

// Call under the world's lock. Any use spends the ticket; it is good only when it is known,
// unexpired and for `run_id`.
std::optional<StreamTicket> redeem_ticket(World& world, const std::string& ticket,
                                          const std::string& run_id);

// POST /v1/chat/runs/{run}/stream-ticket[?after_id=A-B] → {"url": the stream with its ticket}.
Routed stream_ticket(Service& service, const Call& call);

}  // namespace standin

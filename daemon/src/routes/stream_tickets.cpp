/*
 * Issues and redeems the single-use tickets kept in the world's map. The endpoint checks body,
 * cursor and run before it issues, so a refused request leaves no ticket behind.
 */
#include "routes/stream_tickets.h"

#include <mutex>

#include "ground/secrets.h"
#include "http/endpoint.h"
#include "http/strict_body.h"
#include "world/run_stream.h"
#include "world/runs.h"

namespace standin {

std::string issue_ticket(World& world, const std::string& run_id, const std::string& after_id,
                         uint64_t ttl_ms) {
    // One clock reading serves both the sweep and the new expiry.
    const uint64_t now = world.now();
    std::erase_if(world.stream_tickets,
                  [now](const auto& t) { return t.second.expires_at <= now; });
    std::string ticket = random_token();
    world.stream_tickets[ticket] = StreamTicket{run_id, after_id, now + ttl_ms};
    return ticket;
}

std::optional<StreamTicket> redeem_ticket(World& world, const std::string& ticket,
                                          const std::string& run_id) {
    auto it = world.stream_tickets.find(ticket);
    if (it == world.stream_tickets.end()) return std::nullopt;
    // Taken out and erased before the checks, so a late attempt or one for the wrong run spends
    // the ticket too.
    StreamTicket held = std::move(it->second);
    world.stream_tickets.erase(it);
    // The expiry moment itself is too late: issued at 1000 with 60000 ms, a ticket works at 60999
    // and fails at 61000.
    if (held.expires_at <= world.now() || held.run_id != run_id) return std::nullopt;
    return held;
}

Routed stream_ticket(Service& service, const Call& call) {
    auto body = read_body(call.body, {});
    if (!body) return {body_refused(body.error())};
    std::string after_id;
    if (auto it = call.query.find("after_id"); it != call.query.end()) {
        if (!parse_cursor(it->second)) return {failure(400, "stream_cursor_invalid")};
        after_id = it->second;
    }
    World& world = service.world;
    // Held from the run lookup through issue_ticket, which needs the caller to own the lock.
    std::lock_guard lock(world.mutex);
    const std::string& run_id = call.params.at(0);
    if (!world.runs.contains(run_id)) return {failure(404, "run_not_found")};
    const uint64_t ttl =
        call.ticket_ttl_ms ? static_cast<uint64_t>(*call.ticket_ttl_ms) : kTicketTtlMs;
    const std::string ticket = issue_ticket(world, run_id, after_id, ttl);
    return {ok(yuvo::Json{
        {"url", std::string(kOrigin) + "/v1/chat/runs/" + run_id + "/stream?ticket=" + ticket}})};
}

}  // namespace standin

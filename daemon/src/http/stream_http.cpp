/*
 * Serves a run as server-sent events to a reader that proves itself with a ticket in the query.
 * The ticket is redeemed first, while a plain refusal can still be sent; after that a chunked
 * provider follows the run through a reader that writes to the connection and paces the waiting.
 * The shared stop flag and a closed peer both end the stream through that reader.
 */
#include "http/stream_http.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "http/peer_wait.h"
#include "http/target.h"
#include "routes/stream_tickets.h"
#include "world/run_stream.h"

namespace standin {

namespace {

// How long a wait may go unchecked: a stop or a clarification shows up in the stream at most
// this late.
constexpr uint64_t kLookEveryMs = 50;

// Adapts one HTTP connection to what follow_run needs: a place to write and a way to wait. It
// borrows everything it holds, so it must not outlive the provider call that creates it.
class ConnectionReader : public StreamReader {
  public:
    ConnectionReader(httplib::DataSink& sink, int fd, World& world,
                     const std::atomic<bool>& stopping)
        : sink_(sink), fd_(fd), world_(world), stopping_(stopping) {}

    bool write(std::string_view text) override { return sink_.write(text.data(), text.size()); }

    // False means the stream must end. True means look again, not that the time has come: with
    // `at` 200 ms ahead, one call waits at most 50 ms and returns true.
    bool wait_until(uint64_t at) override {
        if (stopping_.load()) return false;
        const uint64_t now = world_.now();
        // Comparing before subtracting matters because the values are unsigned: a time already
        // past would wrap to a huge wait.
        const auto slice =
            std::chrono::milliseconds(at > now ? std::min(at - now, kLookEveryMs) : 0);
        if (slice.count() == 0) return true;
        // Without a descriptor the peer cannot be watched, so this just sleeps, and a client that
        // left goes unnoticed here.
        if (fd_ < 0) {
            std::this_thread::sleep_for(slice);
        } else if (peer_closed_within(fd_, slice)) {
            return false;
        }
        return !stopping_.load();
    }

  private:
    httplib::DataSink& sink_;
    int fd_;
    World& world_;
    const std::atomic<bool>& stopping_;
};

}  // namespace

std::optional<std::string> stream_run(std::string_view path) {
    return pattern_param("/v1/chat/runs/{run}/stream", path);
}

void allow_own_origin(const httplib::Request& req, httplib::Response& res) {
    // Set for other origins too, so that a cache does not hand one origin's answer to another.
    res.set_header("Vary", "Origin");
    if (req.get_header_value("Origin") == kOwnPageOrigin)
        res.set_header("Access-Control-Allow-Origin", std::string(kOwnPageOrigin));
}

std::optional<std::string> stream_ticket(const httplib::Request& req) {
    const std::string_view target = req.target;
    const size_t mark = target.find('?');
    auto query = decode_query(mark == std::string_view::npos ? "" : target.substr(mark + 1));
    if (!query || !query->contains("ticket")) return std::nullopt;
    return query->at("ticket");
}

std::optional<Answer> serve_stream(World& world, const std::string& run_id,
                                   const httplib::Request& req, httplib::Response& res,
                                   const std::atomic<bool>& stopping) {
    std::optional<StreamTicket> ticket;
    if (auto text = stream_ticket(req)) {
        // Redeeming happens under the world's mutex; the lock ends with this block and is not held
        // while the stream runs.
        std::lock_guard lock(world.mutex);
        ticket = redeem_ticket(world, *text, run_id);
    }
    if (!ticket) return failure(403, "stream_ticket_invalid");

    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    // The library calls the provider after this function has returned, so the ticket and the
    // address are copied, while the world and the stop flag are captured by reference and must
    // outlive the stream.
    res.set_chunked_content_provider(
        "text/event-stream", [&world, &stopping, ticket = *ticket, addr = req.remote_addr,
                              port = req.remote_port](size_t, httplib::DataSink& sink) {
            // The socket stays ours until this returns, so its number stays valid meanwhile.
            ConnectionReader reader(sink, find_connection(addr, port), world, stopping);
            if (follow_run(world, ticket.run_id, ticket.after_id, reader) != StreamEnd::finished)
                return false;  // a cut or a gone reader: close without the last chunk
            sink.done();
            return true;
        });
    return std::nullopt;
}

}  // namespace standin

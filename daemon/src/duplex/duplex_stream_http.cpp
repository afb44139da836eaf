#include "duplex/duplex_stream_http.h"

#include <httplib.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "duplex/duplex_routes.h"
#include "duplex/duplex_stream.h"
#include "http/peer_wait.h"
#include "http/target.h"

namespace standin {

namespace {

// How long a wait may go unchecked for the service's stop.
constexpr uint64_t kLookEveryMs = 500;

// Waits on the world's clock, woken at once by the session's doorbell when a control request
// adds an event, and ended by the peer's close.
class DoorbellReader : public StreamReader {
  public:
    DoorbellReader(httplib::DataSink& sink, int fd, World& world, std::shared_ptr<Doorbell> bell,
                   const std::atomic<bool>& stopping)
        : sink_(sink), fd_(fd), world_(world), bell_(std::move(bell)), stopping_(stopping) {}

    bool write(std::string_view text) override { return sink_.write(text.data(), text.size()); }

    bool wait_until(uint64_t at) override {
        if (stopping_.load()) return false;
        const uint64_t now = world_.now();
        if (at <= now) return true;
        pollfd fds[2] = {{bell_->fd(), POLLIN, 0}, {fd_, POLLRDHUP, 0}};
        const int timeout = static_cast<int>(std::min(at - now, kLookEveryMs));
        if (::poll(fds, fd_ < 0 ? 1 : 2, timeout) > 0) {
            if (fd_ >= 0 && (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
                return false;
            if (fds[0].revents & POLLIN) bell_->drain();
        }
        return !stopping_.load();
    }

  private:
    httplib::DataSink& sink_;
    int fd_;
    World& world_;
    std::shared_ptr<Doorbell> bell_;
    const std::atomic<bool>& stopping_;
};

}  // namespace

std::optional<std::string> duplex_stream_chat(std::string_view path) {
    return pattern_param("/v1/chat/chats/{chat}/omni/duplex/stream", path);
}

std::optional<Answer> serve_duplex_stream(World& world, const std::string& chat_id,
                                          const DuplexScripts* scripts, const httplib::Request& req,
                                          httplib::Response& res,
                                          const std::atomic<bool>& stopping) {
    const auto ticket = stream_ticket(req);
    std::string session_id;
    std::shared_ptr<Doorbell> bell;
    {
        std::lock_guard lock(world.mutex);
        std::optional<std::string> backend;
        if (ticket) backend = redeem_duplex_ticket(world, *ticket, chat_id);
        if (!backend) return failure(403, "stream_ticket_invalid");
        DuplexSession& session =
            open_duplex_session(world, chat_id, *backend, duplex_script_for(scripts, chat_id));
        session_id = session.id;
        bell = session.bell;
    }

    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream", [&world, &stopping, session_id, bell, addr = req.remote_addr,
                              port = req.remote_port](size_t, httplib::DataSink& sink) {
            // The socket stays ours until this returns, so its number stays valid meanwhile.
            DoorbellReader reader(sink, find_connection(addr, port), world, bell, stopping);
            if (follow_duplex(world, session_id, reader) != StreamEnd::finished)
                return false;  // a cut or a gone reader: close without the last chunk
            sink.done();
            return true;
        });
    return std::nullopt;
}

}  // namespace standin

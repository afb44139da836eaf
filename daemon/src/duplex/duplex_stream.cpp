#include "duplex/duplex_stream.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace standin {

std::string duplex_sse(const DuplexEvent& event) {
    return "event: " + event.type + "\ndata: " + event.data + "\n\n";
}

StreamEnd follow_duplex(World& world, const std::string& session_id, StreamReader& reader) {
    auto finish = [&](StreamEnd end) {
        std::lock_guard lock(world.mutex);
        end_session(world.duplex, session_id);
        return end;
    };
    uint64_t next_comment = world.now() + kCommentEveryMs;
    for (;;) {
        std::string out;
        bool finished = false, cut = false;
        uint64_t now = 0, wake = std::numeric_limits<uint64_t>::max();
        {
            std::lock_guard lock(world.mutex);
            now = world.now();
            auto it = world.duplex.sessions.find(session_id);
            if (it == world.duplex.sessions.end() || it->second.over) return StreamEnd::run_gone;
            DuplexSession& s = it->second;
            while (!s.unsent.empty() && s.unsent.front().at <= now && !finished && !cut) {
                const DuplexEvent event = std::move(s.unsent.front());
                s.unsent.pop_front();
                out += duplex_sse(event);
                ++s.events_sent;
                finished = event.type == "closed" || event.type == "error";
                if (!finished && s.drop_after_events == s.events_sent) {
                    s.drop_after_events.reset();
                    cut = true;
                }
            }
            if (!s.unsent.empty()) wake = s.unsent.front().at;
        }
        if (!finished && !cut && now >= next_comment) {
            out += ": keep-alive\n\n";
            while (next_comment <= now) next_comment += kCommentEveryMs;
        }
        if (!out.empty() && !reader.write(out)) return finish(StreamEnd::reader_gone);
        if (finished) return finish(StreamEnd::finished);
        if (cut) return finish(StreamEnd::cut);
        if (!reader.wait_until(std::min(wake, next_comment))) return finish(StreamEnd::reader_gone);
    }
}

}  // namespace standin

#include "duplex/duplex.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace standin {

Doorbell::Doorbell() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Doorbell::~Doorbell() {
    if (fd_ >= 0) ::close(fd_);
}

void Doorbell::ring() {
    if (fd_ < 0) return;
    const uint64_t one = 1;
    // A full counter already wakes the reader; nothing is lost when this write fails.
    const ssize_t written = ::write(fd_, &one, sizeof one);
    static_cast<void>(written);
}

void Doorbell::drain() {
    if (fd_ < 0) return;
    uint64_t count = 0;
    const ssize_t read = ::read(fd_, &count, sizeof count);
    static_cast<void>(read);
}

void end_session(Duplex& duplex, const std::string& session_id) {
    // Enough for the late requests of a call that ended; a long day of calls stays small.
    constexpr size_t kEndedKept = 32;
    auto it = duplex.sessions.find(session_id);
    if (it == duplex.sessions.end() || it->second.over) return;
    DuplexSession& session = it->second;
    session.over = true;
    session.closed = true;
    session.unsent.clear();
    session.queued.clear();
    for (auto& generation : session.generations) generation.ended = true;
    session.bell->ring();
    duplex.ended_sessions.push_back(session_id);
    while (duplex.ended_sessions.size() > kEndedKept) {
        duplex.sessions.erase(duplex.ended_sessions.front());
        duplex.ended_sessions.pop_front();
    }
}

}  // namespace standin

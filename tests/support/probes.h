// Small probes shared by tests: a process that should end, a staged update that should be
// dropped, a file that is not an ordinary one.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "staged_update/staged_update.h"

namespace yuvo::test_support {

// Waits (at most 5 s) until the process is gone from /proc.
inline bool wait_gone(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A staged update whose file is one end of a pipe: dropping the update closes it, which
// the other end sees.
struct StagedProbe {
    int write_end = -1;
    StagedUpdate make(const std::string& channel) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        write_end = fds[1];
        UpdateRecord record;
        record.version = "0.2.86";
        record.current_version = "0.2.85";
        return StagedUpdate{std::move(record), channel, UniqueFd(fds[0])};
    }
    bool dropped() const {
        pollfd p{write_end, 0, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
    }
    ~StagedProbe() {
        if (write_end >= 0) ::close(write_end);
    }
};

// Puts a "fifo", a "socket" or a "device" (the null device, which reads as an empty file) at
// `path`. Answers a descriptor to close once done (the bound socket), 0 when there is none,
// -1 on failure with errno set (making a device node needs the right to).
inline int make_special_file(std::string_view kind, const std::string& path) {
    if (kind == "fifo") return ::mkfifo(path.c_str(), 0600) == 0 ? 0 : -1;
    if (kind == "device") return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 ? 0 : -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs `work` on another thread and answers its result. Should it still run after `limit`
// (blocked opening the FIFO at `fifo`), a writer is let in so that it goes on, and the test
// fails instead of hanging.
template <class Work>
auto without_blocking_on(const std::string& fifo, Work work,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto running = std::async(std::launch::async, std::move(work));
    if (running.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on " << fifo;
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    return running.get();
}

}  // namespace yuvo::test_support

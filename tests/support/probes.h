// Small probes shared by tests: a process that should end, a staged update that should be
// dropped.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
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

}  // namespace yuvo::test_support

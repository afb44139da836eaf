// An owning file descriptor: closed exactly once, when the owner goes, unless released.
#pragma once

#include <unistd.h>

#include <utility>

namespace yuvo {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives up ownership without closing; answers the descriptor (-1 when empty).
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the held descriptor, if any, and holds `fd` instead. close() is not retried on
    // EINTR: on Linux the descriptor is gone either way, and a retry could close a descriptor
    // another thread has just been given.
    void reset(int fd = -1) noexcept {
        int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }

  private:
    int fd_ = -1;
};

}  // namespace yuvo

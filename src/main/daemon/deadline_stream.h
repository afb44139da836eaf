// The transport under the library HTTP client of the loop-back requests: one socket whose
// every wait ends at one deadline. The library bounds each read and each write on its own, so
// a peer that sent a byte now and then could hold an exchange for ever; here connecting,
// writing and reading share the exchange's one total limit.
#pragma once

#include <httplib.h>
#include <netinet/in.h>

#include <array>
#include <chrono>
#include <string>

namespace yuvo {

using DeadlineClock = std::chrono::steady_clock;

struct Deadline {
    DeadlineClock::time_point at;
    // Where the time is read; a test gives a clock of its own.
    DeadlineClock::time_point (*now)() = &DeadlineClock::now;

    bool passed() const { return now() >= at; }
    // What is left, for poll(): 0 once passed, else rounded up to whole milliseconds.
    int left_ms() const;
};

// Connects the non-blocking socket `fd` to `address` by the deadline.
bool connect_by(int fd, const sockaddr_in& address, const Deadline& deadline);

// A connected non-blocking socket as the library's byte stream. Reads are buffered (the
// library reads the head a byte at a time); writes are held until the first read, so that a
// request goes out in one piece, as one segment when it fits.
class DeadlineStream final : public httplib::Stream {
  public:
    DeadlineStream(int fd, Deadline deadline) : fd_(fd), deadline_(deadline) {}

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    using httplib::Stream::write;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

  private:
    // Waits for `events` until the deadline; false once it has passed or poll fails.
    bool wait_for(short events) const;
    bool flush();

    int fd_;
    Deadline deadline_;
    std::string out_;
    std::array<char, 16 * 1024> in_{};
    std::size_t in_begin_ = 0;
    std::size_t in_end_ = 0;
};

}  // namespace yuvo

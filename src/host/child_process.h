// The host's child-process service (POSIX): starts a program with exactly the arguments and
// environment it is given. The child inherits none of our descriptors: its standard input is
// a pipe that we hold until release(), its standard output and error go to /dev/null (a pipe
// that nobody drains would stall it, one that we drop would kill it with SIGPIPE), and it is
// reaped by a small thread of its own so that it never lingers as a zombie.
//
// Any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace yuvo::host {

struct ChildSpec {
    std::string program;            // path of the executable; no search along PATH
    std::vector<std::string> args;  // after the program name
    std::vector<std::pair<std::string, std::string>> env;  // the child's whole environment
};

// A started child. Dropping it (or release()) closes our end of its standard input; the
// process itself keeps running and is never ended from here.
class Child {
  public:
    Child(pid_t pid, int stdin_fd) : pid_(pid), stdin_fd_(stdin_fd) {}
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { release(); }

    pid_t pid() const { return pid_; }
    void release();

  private:
    pid_t pid_;
    int stdin_fd_;
};

// Error: a text naming the failure (for example the missing executable).
Result<Child> spawn_child(const ChildSpec& spec);

}  // namespace yuvo::host

// One client per user: a lock file held with flock marks the running instance, and a Unix
// socket beside it carries a second launch's arguments over to it. Both live in
// $XDG_RUNTIME_DIR when that folder exists and the socket's path fits its address, else in a
// 0700 folder of ours under /tmp, and are named by the application identifier. Either end
// checks that the other runs as the same user.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"

namespace yuvo::host {

struct LaunchRequest {
    std::vector<std::string> args;
    std::string cwd;
};

// The running instance's hold on the guard: the lock stays taken and the socket bound for
// as long as this object lives. Second launches that arrive before listen() wait in the
// socket's backlog.
class InstanceGuard {
  public:
    InstanceGuard(UniqueFd lock_fd, UniqueFd listen_fd, std::string socket_path);
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Starts a listener thread that calls `on_launch` on that thread for every hand-over from
    // a process of the same user, with empty arguments when its message could not be read.
    // Call once.
    void listen(std::function<void(LaunchRequest)> on_launch);

  private:
    void serve(std::function<void(LaunchRequest)> on_launch);

    UniqueFd lock_fd_;
    UniqueFd listen_fd_;
    UniqueFd wake_fd_;
    std::string socket_path_;
    std::thread listener_;
};

struct HandedOver {};
using InstanceClaim = std::variant<std::unique_ptr<InstanceGuard>, HandedOver>;

// Takes the guard for this process, or, when another instance holds it, hands `self` over to
// that instance. Fails when neither can be done (an unsafe or unusable folder, a running
// instance that does not accept the hand-over).
Result<InstanceClaim> claim_single_instance(const std::string& identifier,
                                            const LaunchRequest& self);

// The folder of the lock and the socket, created when it is the fallback under /tmp.
Result<std::string> instance_folder(const std::string& identifier);

}  // namespace yuvo::host

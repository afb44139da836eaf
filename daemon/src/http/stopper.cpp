/*
 * Ends the process's server from detached threads. Two watchers, one polling a parent process and
 * one waiting for signals, feed request_stop, which flips a shared flag and then repeats the stop
 * action until the server is marked stopped. These threads hold references, so the Stopper must
 * outlive them.
 */
#include "http/stopper.h"

#include <signal.h>

#include <cerrno>
#include <thread>

namespace standin {

using namespace std::chrono_literals;

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void Stopper::request_stop(std::chrono::milliseconds grace) {
    // The exchange lets one caller through, so a second request neither starts another thread nor
    // changes the grace.
    if (stopping_.exchange(true)) return;
    std::thread([this, grace] {
        std::this_thread::sleep_for(grace);
        while (!stopped_) {
            stop_server_();
            std::this_thread::sleep_for(50ms);
        }
    }).detach();
}

void watch_parent(pid_t parent, Stopper& stopper) {
    std::thread([parent, &stopper] {
        while (!stopper.stopping()) {
            // Signal 0 delivers nothing and just tests for existence; a failure such as EPERM
            // still means the process is there.
            if (::kill(parent, 0) != 0 && errno == ESRCH) {
                stopper.request_stop();
                return;
            }
            std::this_thread::sleep_for(2s);
        }
    }).detach();
}

void block_stop_signals() {
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_stop_signals(Stopper& stopper) {
    std::thread([&stopper] {
        sigset_t set = stop_signals();
        int signal = 0;
        // sigwait returns nonzero on error, so the wait is simply repeated.
        while (sigwait(&set, &signal) != 0) {
        }
        stopper.request_stop();
    }).detach();
}

}  // namespace standin

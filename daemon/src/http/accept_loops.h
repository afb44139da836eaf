// Several threads wait in accept() on the one listening socket, and the one that takes a
// connection serves it itself while another still waits. Handing every connection to a second
// thread cost a wake-up each, and on a virtual machine a wake-up is a large part of a
// loop-back exchange: the client pays two exchanges (probe, then request) per command.
//
// The last waiting thread never serves: it hands its connection to ConnectionThreads, so
// connections held open (streams, scripted hangs) can never keep a new one waiting.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>

#include "http/connection_threads.h"

namespace standin {

class AcceptLoops {
  public:
    // How many threads run the library's accept loop.
    static constexpr int kLoops = 4;

    explicit AcceptLoops(ConnectionThreads& threads) : threads_(threads) {}

    // Runs the loops on threads of their own until the listening socket is closed (`stop` of
    // the server, or a loop that failed), then gives a loop still serving its connection a
    // short while to end, as the connection threads get. False when a loop failed.
    bool run(httplib::Server& server);

    // The task queue of one accept loop: the library asks for one as each loop starts.
    httplib::TaskQueue* new_queue();

    // Decides for a connection one loop has just accepted: served on that loop's thread, or
    // handed to the connection threads.
    void take(std::function<void()> serve);

  private:
    ConnectionThreads& threads_;
    std::atomic<int> waiting_{0};  // loops in accept(), not serving a connection
};

}  // namespace standin

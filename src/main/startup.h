// The spine of the client: configures the host in a fixed order, builds the application
// context on a thread with an 8 MiB stack, then builds and runs the application.
#pragma once

#include <functional>
#include <memory>

#include "common/result.h"
#include "context/application_context.h"
#include "host/host.h"

namespace yuvo {

// Builds the desktop platform's host from the finished context. The executable passes the
// GTK backend's; the core never names a backend.
using HostFactory =
    std::function<Result<std::unique_ptr<host::Host>>(const context::ApplicationContext&)>;

// Answers the process's exit code: 0 after a shutdown or a hand-over to the running
// instance, 101 when start-up fails.
int run_desktop_app(int argc, char** argv, const HostFactory& make_host);

}  // namespace yuvo

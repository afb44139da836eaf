// The spine of the client: configures the host in a fixed order, builds the application
// context on a thread with an 8 MiB stack, then builds and runs the application.
#pragma once

namespace yuvo {

// Answers the process's exit code: 0 after a shutdown or a hand-over to the running
// instance, 101 when start-up fails.
int run_desktop_app(int argc, char** argv);

}  // namespace yuvo

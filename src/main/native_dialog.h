// Native dialogs for command bodies: a body on a worker thread shows a dialog on the main
// loop and waits until the user closes it.
#pragma once

#include "host/host.h"
#include "main/app.h"

namespace yuvo {

// Shows `spec` through the host and blocks until it closes; answers the chosen entries, or
// nullopt when the user dismissed it. A dialog whose answer can no longer come (the main
// loop dropped the request, or the host destroyed the dialog with its callback at shutdown)
// also answers nullopt, so a waiting worker never outlives the loop. Worker threads only:
// on the main thread it throws std::logic_error, since the loop cannot wait for itself.
host::DialogAnswer wait_for_dialog(App& app, host::DialogSpec spec);

}  // namespace yuvo

// Ending the client: a staged update of the current channel is installed, a live local
// service is asked to shut down, and the application exits with code 0. Silent throughout.
#pragma once

#include <optional>

#include "main/app.h"
#include "staged_update/staged_update.h"

namespace yuvo {

// Takes the staged update out and leaves the slot empty; a poisoned lock counts as nothing
// staged and is left alone.
std::optional<StagedUpdate> take_staged_update(PendingDesktopUpdate& pending);

// The quit task; runs on the runtime's workers, never on the main thread. Ends with
// app.host.quit(0) unless an installation ended the process first.
void graceful_shutdown(App& app);

}  // namespace yuvo

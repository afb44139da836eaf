// The request that asks a live local service to stop, right before an update's installer
// takes over the process.
#pragma once

namespace yuvo {

// One shutdown request to the local service with a two-second limit, no probe, the answer
// ignored. Blocking.
void shutdown_daemon_blocking();

}  // namespace yuvo

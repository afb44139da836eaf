// Large finished tasks for timing the work view: each with a full page of transcript, hundreds
// of saved work steps, images and a final report.
#pragma once

#include <cstdint>

#include "world/world.h"

namespace standin {

// Adds `task-bench-1` and `task-bench-2` (completed, each with a report) and `task-bench-live`
// (paused, the same history without a report, for resuming into a scripted run).
void seed_work_bench(World& world, uint64_t now);

}  // namespace standin

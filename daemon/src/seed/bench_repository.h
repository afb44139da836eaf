// The large project the GUI benchmark reads, made on the control file's switch so it is never
// committed: folders of 5,000 and 50,000 entries and a 100,000-line file of about 6 MB with one
// line of 20,000 characters.
#pragma once

#include "world/world.h"

namespace standin {

inline constexpr int kBenchFolderEntries = 5000;
inline constexpr int kBenchHugeFolderEntries = 50000;
inline constexpr int kBenchFileLines = 100000;
inline constexpr int kBenchLongLine = 5000;  // the line that holds 20,000 characters

// Adds the files once; later calls do nothing.
void add_bench_repository(World& world);

}  // namespace standin

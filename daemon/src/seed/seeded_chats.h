// A history of many chats, made on the control file's switch so a user or the benchmark can see
// the sidebar at the size a user of a few years reaches: some pinned, some archived, some with
// long titles, each with a short exchange so none is an empty draft.
#pragma once

#include <string>

#include "world/world.h"

namespace standin {

inline constexpr int kMaxSeededChats = 50000;

// The id of the n-th seeded chat (1-based); the first is the most recently updated.
std::string seeded_chat_id(int n);

// Adds the seeded chats up to `count` that are not there yet; later calls with the same count
// find the last one and do nothing.
void add_seeded_chats(World& world, int count);

}  // namespace standin

// Chats for the chat view: a sidebar of plausible chats, a long history carrying files of every
// kind, and a chat whose answer is still running.
#pragma once

#include <cstdint>

#include "world/world.h"

namespace standin {

// Adds to the chats of the demo seed; `chat-long` must already hold its 300 messages.
void seed_chat_view(World& world, uint64_t now);

}  // namespace standin

// Execution settings: the presets each scope offers, the current choice and its revision.
// A change names the revision it was based on; a stale one is refused with a conflict.
#pragma once

#include "ground/answer.h"
#include "world/world.h"

namespace standin {

// `chat` null: the user's work scope.
yuvo::Json execution_settings(const World& world, const Chat* chat);

// `body` has passed the strict reader: expected_revision, load_model, preset_id,
// thinking_level.
Answer change_preset(World& world, Chat* chat, const yuvo::Json& body);

// The model id of a chat's current preset, for the replies its runs write.
std::string chat_model(const Chat& chat);

}  // namespace standin

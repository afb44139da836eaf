// Messages written, changed or removed by "another client": the control file lists the edits,
// and each is made once, when a request first sees it.
#pragma once

#include <vector>

#include "http/control.h"
#include "world/world.h"

namespace standin {

void apply_chat_edits(World& world, const std::vector<ChatEdit>& edits);

}  // namespace standin

// The one table of the 101 page commands: name, how it runs, its argument keys and types,
// whether it receives the invoking window, its body and the time-limit class of the
// requests that body sends. Each subsystem lists its own rows (see rows.h); the table joins
// them in a fixed order.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "main/dispatch/actions.h"
#include "main/dispatch/args.h"
#include "main/dispatch/call.h"

namespace yuvo {

enum class Run { Sync, Async };

struct CommandSpec {
    std::string_view name;
    Run run;
    std::vector<ArgSpec> args;
    bool takes_window = false;  // Call::window is filled only then
    Body body = nullptr;        // nullptr: not built yet; answers "desktop_command_unavailable"
    // The time limit of the requests the body sends to the local service.
    Limit limit = Limit::Standard;
    // For a command that passes its actions through an "action" key: their table.
    std::span<const ActionSpec> actions;
};

std::span<const CommandSpec> command_table();
// Exact, byte-for-byte lookup; nullptr for any other name.
const CommandSpec* find_command(std::string_view name);

}  // namespace yuvo

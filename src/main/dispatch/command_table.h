// The one table of the 101 page commands: name, how it runs, its argument keys and types,
// whether it receives the invoking window, the managed record it uses, and its body.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/args.h"

namespace yuvo {

enum class Run { Sync, Async };
enum class Managed { None, PendingDesktopUpdate, PendingChatAttachments, PendingMcpPrograms };

struct Call {
    std::string window;  // label of the invoking window
    Args args;
};

using Body = Result<Json> (*)(App& app, const Call& call);

struct CommandSpec {
    std::string_view name;
    Run run;
    std::vector<ArgSpec> args;
    bool takes_window = false;
    Managed managed = Managed::None;
    Body body = nullptr;  // nullptr: not built yet; answers "desktop_command_unavailable"
};

std::span<const CommandSpec> command_table();
// Exact, byte-for-byte lookup; nullptr for any other name.
const CommandSpec* find_command(std::string_view name);

}  // namespace yuvo

// Short helpers for writing command rows, and the row lists of each subsystem. A row reads
// `async_row("desktop_login", {{"login", A::Str}, {"password", A::Str}}, &desktop_login)`.
// Managed records are not a column: every body reaches them through App, and all of them
// exist before the first page call.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "main/dispatch/command_table.h"

namespace yuvo::rows {

using A = ArgType;

// Runs on the main thread inside the dispatcher.
inline CommandSpec sync_row(std::string_view name, std::vector<ArgSpec> args = {},
                            Body body = nullptr) {
    return {name, Run::Sync, std::move(args), false, body, Limit::Standard, {}};
}

// Runs as its own task on the runtime.
inline CommandSpec async_row(std::string_view name, std::vector<ArgSpec> args = {},
                             Body body = nullptr) {
    return {name, Run::Async, std::move(args), false, body, Limit::Standard, {}};
}

// The body is given the label of the invoking window.
inline CommandSpec with_window(CommandSpec spec) {
    spec.takes_window = true;
    return spec;
}

// The body's requests to the local service wait longer than the client's own 20 s: 60 s for
// "/v1/mcp/", 650 s for the long voice, transcription, execution-settings and screen-control
// starts (see main/daemon/request_limit.h).
inline CommandSpec with_limit(Limit limit, CommandSpec spec) {
    spec.limit = limit;
    return spec;
}

// The command passes the actions of `actions` through its "action" key; the body looks them
// up there (find_action).
inline CommandSpec with_actions(std::span<const ActionSpec> actions, CommandSpec spec) {
    spec.actions = actions;
    return spec;
}

// One list per subsystem, each in its own folder, in the order the table joins them.
std::vector<CommandSpec> shell_rows();      // main/shell
std::vector<CommandSpec> chat_rows();       // main/chat
std::vector<CommandSpec> work_rows();       // main/work
std::vector<CommandSpec> workspace_rows();  // main/workspaces
std::vector<CommandSpec> voice_rows();      // main/voice
std::vector<CommandSpec> screen_rows();     // main/screen
std::vector<CommandSpec> update_rows();     // main/update

}  // namespace yuvo::rows

// Screen sharing and computer use.
#include "main/dispatch/rows.h"
#include "main/screen/computer_backend.h"

namespace yuvo::rows {

// The table holds a single row, desktop_computer, which routes to computer_backend. The window
// wrapper goes on first and the list from computer_actions() is attached around it, so the actions
// are named there, not here.
std::vector<CommandSpec> screen_rows() {
    // clang-format off
    return {
        with_actions(computer_actions(), with_window(async_row("desktop_computer", {{"action", A::Str}, {"chatId", A::Str, true}, {"mode", A::Str, true}, {"requestId", A::Str, true}, {"allow", A::Bool, true}, {"sourceType", A::Str, true}, {"sourceId", A::Str, true}, {"sessionId", A::Str, true}, {"operationId", A::Str, true}, {"generation", A::UInt, true}, {"args", A::Any, true}}, &computer_backend))),
    };
    // clang-format on
}

}  // namespace yuvo::rows

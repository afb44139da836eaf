// The local service connection's command.
#include "main/dispatch/rows.h"

#include "main/daemon/commands/runtime_status.h"

namespace yuvo::rows {

std::vector<CommandSpec> daemon_rows() {
    // clang-format off
    return {
        async_row("desktop_runtime_status", {}, &desktop_runtime_status),
    };
    // clang-format on
}

}  // namespace yuvo::rows

// Application update.
#include "main/dispatch/rows.h"
#include "main/update/apply.h"
#include "main/update/check.h"

namespace yuvo::rows {

std::vector<CommandSpec> update_rows() {
    // clang-format off
    return {
        async_row("desktop_apply_update", {{"candidateVersion", A::Str}}, &desktop_apply_update),
        async_row("desktop_update_status", {}, &desktop_update_status),
    };
    // clang-format on
}

}  // namespace yuvo::rows

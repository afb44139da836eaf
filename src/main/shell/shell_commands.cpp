// The shell's commands: sign-in, quitting and showing, settings, onboarding and the status of
// the local service.
#include "main/dispatch/rows.h"

#include "main/account/sign_in.h"
#include "main/shell/app_state.h"
#include "main/shell/autostart.h"
#include "main/shell/language.h"
#include "main/shell/main_window.h"
#include "main/shell/quit.h"
#include "main/shell/runtime_status.h"
#include "main/shell/update_channel.h"
#include "main/shell/web_source.h"

namespace yuvo::rows {

// Ties each shell command name to its typed arguments and its handler. The argument names must
// match what the handlers read from call.args: desktop_set_autostart reads "enabled" while
// desktop_complete_onboarding reads "autostart", so a name has to change on both sides together.
// The sign-in commands and desktop_runtime_status are async rows; the latter may first have to
// start the service and expects a worker thread. The rest are sync rows.
std::vector<CommandSpec> shell_rows() {
    // clang-format off
    return {
        async_row("desktop_auth_status", {}, &desktop_auth_status),
        async_row("desktop_login", {{"login", A::Str}, {"password", A::Str}}, &desktop_login),
        async_row("desktop_logout", {}, &desktop_logout),
        sync_row("desktop_quit", {}, &desktop_quit),
        sync_row("desktop_app_state", {}, &desktop_app_state),
        sync_row("desktop_show_main", {}, &desktop_show_main),
        sync_row("desktop_set_language", {{"language", A::Str}}, &desktop_set_language),
        sync_row("desktop_set_autostart", {{"enabled", A::Bool}}, &desktop_set_autostart),
        sync_row("desktop_open_web_source", {{"url", A::Str}}, &desktop_open_web_source),
        sync_row("desktop_set_update_channel", {{"channel", A::Str}}, &desktop_set_update_channel),
        sync_row("desktop_complete_onboarding", {{"autostart", A::Bool}}, &desktop_complete_onboarding),
        async_row("desktop_runtime_status", {}, &desktop_runtime_status),
    };
    // clang-format on
}

}  // namespace yuvo::rows

/*
 * Lets one caller win an atomic flag and start the shutdown task; nothing here sets the flag back.
 */
#include "main/shell/quit.h"

#include "main/shell/shutdown.h"

namespace yuvo {

bool request_quit(App& app) {
    if (app.state.exit_requested.exchange(true, std::memory_order_seq_cst)) return false;
    app.runtime.tasks.spawn([&app] { graceful_shutdown(app); });
    return true;
}

Result<Json> desktop_quit(App& app, const Call&) {
    (void)request_quit(app);
    return Json{{"ok", true}};
}

}  // namespace yuvo

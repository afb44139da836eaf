/*
 * Switches the start-at-login entry by handing its path, and for enabling also the running
 * program's path, to the host's autostart functions. The three operations pass path errors on
 * unchanged; the command runs them as query, change, query again, and answers its own codes
 * instead.
 */
#include "main/shell/autostart.h"

#include <unistd.h>

#include <climits>

#include "host/autostart.h"
#include "main/settings/config_dir.h"

namespace yuvo {

namespace {

Result<std::string> own_executable() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink cuts a long target silently, so a result that fills the buffer counts as truncated:
    // with a PATH_MAX of 4096, 4095 bytes pass and 4096 fail.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return fail("autostart_program_unknown");
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

Result<std::string> autostart_file_path() {
    auto base = user_config_dir("autostart_path_unavailable");
    if (!base) return fail(base.error());
    return *base + "/autostart/yuvoai-desktop.desktop";
}

Result<bool> autostart_status() {
    auto path = autostart_file_path();
    if (!path) return fail(path.error());
    return host::autostart_enabled(*path);
}

Result<void> autostart_enable() {
    auto path = autostart_file_path();
    if (!path) return fail(path.error());
    auto program = own_executable();
    if (!program) return fail(program.error());
    return host::enable_autostart({*path, "YuvoAI Desktop", *program, {"--background"}});
}

Result<void> autostart_disable() {
    auto path = autostart_file_path();
    if (!path) return fail(path.error());
    return host::disable_autostart(*path);
}

Result<Json> desktop_set_autostart(App&, const Call& call) {
    const bool wanted = call.args.boolean("enabled");
    auto status = autostart_status();
    if (!status) return fail("desktop_autostart_status_failed");
    // Neither enable nor disable runs when the entry already stands as wanted.
    if (*status != wanted) {
        if (wanted && !autostart_enable()) return fail("desktop_autostart_enable_failed");
        if (!wanted && !autostart_disable()) return fail("desktop_autostart_disable_failed");
    }
    auto after = autostart_status();
    if (!after) return fail("desktop_autostart_status_failed");
    return Json{{"ok", true}, {"autostart", *after}};
}

}  // namespace yuvo

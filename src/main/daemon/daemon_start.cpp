#include "main/daemon/daemon_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "context/build_config.h"

namespace yuvo {

namespace {

// The Windows names first (they mean nothing here but are passed on when a user sets them),
// then what a desktop process on this platform needs to find its folders and display. An X
// display that checks its clients needs the authority file beside its name: display managers
// keep it outside ~/.Xauthority, and xvfb-run in a file of its own.
constexpr const char* kPassedNames[] = {"SYSTEMROOT",
                                        "WINDIR",
                                        "COMSPEC",
                                        "LOCALAPPDATA",
                                        "APPDATA",
                                        "USERPROFILE",
                                        "TEMP",
                                        "TMP",
                                        "PROGRAMDATA",
                                        "HOME",
                                        "USER",
                                        "LOGNAME",
                                        "LANG",
                                        "TMPDIR",
                                        "XDG_RUNTIME_DIR",
                                        "XDG_CONFIG_HOME",
                                        "XDG_DATA_HOME",
                                        "XDG_CACHE_HOME",
                                        "DISPLAY",
                                        "XAUTHORITY",
                                        "WAYLAND_DISPLAY",
                                        "DBUS_SESSION_BUS_ADDRESS"};

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first descriptor that reads and answers within the rounds, or nothing.
std::optional<RuntimeDescriptor> wait_for_service(StartWait wait) {
    for (int round = 0; round < wait.rounds; ++round) {
        std::this_thread::sleep_for(wait.pause);
        auto descriptor = read_runtime_descriptor();
        if (descriptor && ping_daemon(*descriptor)) return std::move(descriptor).value();
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> daemon_environment() {
    std::vector<std::pair<std::string, std::string>> env;
    for (const char* name : kPassedNames) {
        if (const char* value = std::getenv(name)) env.emplace_back(name, value);
    }
    return env;
}

Result<host::ChildSpec> sidecar_command(std::string_view resource_dir) {
    if (resource_dir.empty()) return fail("desktop_daemon_sidecar_unavailable");
    std::string dir(resource_dir);
    host::ChildSpec spec;
    spec.program = dir + "/" + std::string(kSidecarName);
    spec.env = daemon_environment();
    spec.args = {"--bff-url",     config::kBackendBaseUrl,
                 "--app-version", config::kVersion,
                 "--parent-pid",  std::to_string(static_cast<std::uint32_t>(::getpid()))};
    std::string browsers = dir + "/ms-playwright";
    if (is_directory(browsers)) spec.env.emplace_back("PLAYWRIGHT_BROWSERS_PATH", browsers);
    return spec;
}

Result<RuntimeDescriptor> ensure_daemon(std::string_view resource_dir, StartWait wait) {
    if (auto descriptor = read_runtime_descriptor(); descriptor && ping_daemon(*descriptor))
        return descriptor;

    auto command = sidecar_command(resource_dir);
    if (!command) return fail(command.error());
    auto child = host::spawn_child(*command);
    if (!child) return fail("desktop_daemon_start_failed");

    auto descriptor = wait_for_service(wait);
    // Either way the service is left running; only our end of its input goes.
    child->release();
    if (!descriptor) return fail("desktop_daemon_start_timeout");
    return std::move(*descriptor);
}

}  // namespace yuvo

// The Linux form of installing an update: the verified package is unpacked beside the
// running client, the local service is asked to stop, the files are swapped in with
// roll-back, the new client is started when asked, and the process ends. Every step before
// the end can fail; then the install folder is as it was and the client keeps running.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "main/update/package_extract.h"

namespace yuvo {

struct InstallSteps {
    std::function<void()> before_exit;    // the record's hook; may be empty
    std::function<void()> release_guard;  // lets the relaunched client take the guard
    std::function<bool(const std::string& executable)> relaunch;
    std::function<void(int code)> end_process;  // _exit outside tests
};

struct InstallPlan {
    std::string install_folder;
    std::string staging_folder;  // "<install>/.update-<pid>"
    std::string aside_folder;    // "<install>/.update-<pid>-old"
    bool relaunch = false;
    ExtractLimits limits;
};

// The install folder of the running client with the folders of this process beside it.
Result<InstallPlan> plan_for_this_process(bool relaunch);

// Answers only on failure ("desktop_update_install_failed"), unless `end_process` returns.
Result<void> install_package(std::string_view package, const InstallPlan& plan,
                             const InstallSteps& steps);

// Starts `executable` detached: its own session, standard streams on /dev/null, no
// arguments. True when it was started.
bool start_detached(const std::string& executable);

}  // namespace yuvo

/*
 * Takes package bytes to swapped-in files and the end of the process. plan_for_this_process
 * derives the folders from the running executable; install_package then unpacks, calls the
 * before_exit hook, swaps and, when asked, relaunches, strictly in that order. Everything that
 * touches the running process comes in through InstallSteps, and start_detached has the shape its
 * relaunch hook needs.
 */
#include "main/update/installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "main/update/install_swap.h"

extern char** environ;

namespace yuvo {

// For /opt/app/client run as process 41 the plan holds /opt/app, /opt/app/.update-41 and
// /opt/app/.update-41-old. Folders made inside the install folder share its file system, which
// hard links and renames need.
Result<InstallPlan> plan_for_this_process(bool relaunch) {
    char* real = ::realpath("/proc/self/exe", nullptr);
    if (!real) return fail("desktop_update_install_failed");
    std::string exe(real);
    std::free(real);
    auto slash = exe.rfind('/');
    if (slash == std::string::npos) return fail("desktop_update_install_failed");
    InstallPlan plan;
    plan.install_folder = slash == 0 ? "/" : exe.substr(0, slash);
    const std::string own = plan.install_folder + "/.update-" + std::to_string(::getpid());
    plan.staging_folder = own;
    plan.aside_folder = own + "-old";
    plan.relaunch = relaunch;
    return plan;
}

Result<void> install_package(std::string_view package, const InstallPlan& plan,
                             const InstallSteps& steps) {
    auto tree = extract_package(package, plan.staging_folder, plan.limits);
    if (!tree) return fail(tree.error());
    // Runs only once unpacking has succeeded, so a refused package never triggers it; when the
    // swap fails it has already run.
    if (steps.before_exit) steps.before_exit();
    if (auto swapped =
            swap_into(plan.install_folder, plan.staging_folder, plan.aside_folder, tree->files);
        !swapped)
        return fail(swapped.error());
    if (plan.relaunch) {
        // The guard goes first because the new client may be up before this process has ended.
        if (steps.release_guard) steps.release_guard();
        // The new files are in place: a failed start still ends this process, and the user
        // starts the updated client by hand.
        if (steps.relaunch) (void)steps.relaunch(plan.install_folder + "/" + kClientFileName);
    }
    steps.end_process(0);
    return fail("desktop_update_install_failed");
}

bool start_detached(const std::string& executable) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID) == 0;
    if (ok) {
        pid_t pid = 0;
        char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
        // posix_spawn returns the error number itself, so zero means started; both objects are
        // destroyed either way.
        ok = posix_spawn(&pid, executable.c_str(), &actions, &attr, argv, environ) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return ok;
}

}  // namespace yuvo

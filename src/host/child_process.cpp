/*
 * Starts a program through posix_spawn and hands back a Child that owns the write end of the
 * program's standard input. spawn_child makes the pipe, collects the descriptor and signal setup
 * in a SpawnSetup, builds the argument and environment arrays and starts the process. A detached
 * thread then waits for that process, so the Child never has to, and dropping the Child closes the
 * pipe without ending the program.
 */
#include "host/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace yuvo::host {

namespace {

// Owns the file actions and attributes of one posix_spawn call.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    // The flags record which init calls succeeded, because destroying an object that was never
    // initialised is undefined.
    bool actions_ready = false;
    bool attributes_ready = false;
    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attributes_ready) posix_spawnattr_destroy(&attributes);
    }
};

void start_reaper(pid_t pid) {
    try {
        // Captures the pid by value, so the thread depends on no Child. It waits for this one
        // process and leaves the exit status of other children alone.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child becomes a zombie when it ends; it still runs.
    }
}

// The posix_spawn family returns its error number instead of setting errno, so rc itself goes to
// strerror.
Result<void> check(int rc, const char* step) {
    if (rc == 0) return {};
    return fail(std::string(step) + ": " + std::strerror(rc));
}

}  // namespace

// Only the descriptor changes owner; the moved-from Child keeps its pid, but its release() closes
// nothing.
Child::Child(Child&& other) noexcept : pid_(other.pid_), stdin_fd_(other.stdin_fd_) {
    other.stdin_fd_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = other.pid_;
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    }
    return *this;
}

void Child::release() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

Result<Child> spawn_child(const ChildSpec& spec) {
    int pipe_fds[2];
    // Close-on-exec matters for the write end: if the child kept a copy, it would never see end of
    // file on its own input after release().
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    const int read_end = pipe_fds[0];
    const int write_end = pipe_fds[1];
    auto close_pipe = [&] {
        ::close(read_end);
        ::close(write_end);
    };

    SpawnSetup setup;
    Result<void> step = check(posix_spawn_file_actions_init(&setup.actions), "spawn actions");
    setup.actions_ready = static_cast<bool>(step);
    if (step) step = check(posix_spawnattr_init(&setup.attributes), "spawn attributes");
    setup.attributes_ready = setup.actions_ready && static_cast<bool>(step);
    // dup2 leaves the new descriptor without close-on-exec, so exactly 0, 1 and 2 survive.
    if (step) step = check(posix_spawn_file_actions_adddup2(&setup.actions, read_end, 0), "stdin");
    if (step)
        step = check(posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0),
                     "stdout");
    // File actions run in the order they were added, so descriptor 1 is already /dev/null when it
    // is copied to 2.
    if (step) step = check(posix_spawn_file_actions_adddup2(&setup.actions, 1, 2), "stderr");
    // Descriptors that other code opened without close-on-exec must not reach the child.
    if (step) step = check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3), "close");
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    // A spawned program inherits the caller's blocked and ignored signals; the empty mask and the
    // default actions give it a plain start.
    if (step) step = check(posix_spawnattr_setsigmask(&setup.attributes, &empty), "sigmask");
    if (step) step = check(posix_spawnattr_setsigdefault(&setup.attributes, &all), "sigdefault");
    if (step)
        step = check(posix_spawnattr_setflags(&setup.attributes,
                                              POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
                     "flags");
    if (!step) {
        close_pipe();
        return fail(step.error());
    }

    std::vector<std::string> argv_text{spec.program};
    argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    // The pointers are taken once the vector is complete, since growing it could move the strings.
    // The environment below is built the same way.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [name, value] : spec.env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, spec.program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                         envp.data());
    ::close(read_end);
    if (rc != 0) {
        ::close(write_end);
        return fail(spec.program + ": " + std::strerror(rc));
    }
    // From here on the child may be reaped at any moment, so the pid in the returned Child can
    // already belong to a process that has ended.
    start_reaper(pid);
    return Child(pid, write_end);
}

}  // namespace yuvo::host

/*
 * Gives service tests a private environment and a real child process to talk to. The constructor
 * points the home and data variables into a temporary tree and links the built service in as the
 * sidecar, which the client then starts when a test needs it. Test and service exchange data
 * through two files in the runtime folder: a control file written here and a request log read
 * back. The destructor finds remaining children by scanning /proc, so a test need not keep their
 * pids.
 */
#include "service/daemon_fixture.h"

#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/json_writer.h"
#include "main/dispatch/command_table.h"
#include "main/state/screen_control.h"

namespace yuvo::service_test {

std::string sha256_prefix(const std::string& text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Eight digest bytes give two digits each, the high half first: 0xAF becomes "af".
    for (int i = 0; i < 8; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::vector<pid_t> children_of_this_process() {
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        try {
            stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            // The process ended between the listing and the read (the read fails with ESRCH):
            // whatever it was, it is no longer anyone's child.
            continue;
        }
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        auto close = stat.rfind(')');
        // A stat file that could not be opened leaves the text empty and ends here. From "42 (a)
        // b) S 7 ..." the last parenthesis leaves " S 7 ...", so the state is S and the parent is
        // 7.
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // A child in state Z has ended and merely waits to be reaped, so it does not count as
        // running.
        if (ppid == self && state != 'Z') out.push_back(std::stoi(name));
    }
    return out;
}

void write_json_atomically(const fs::path& file, const Json& value) {
    fs::create_directories(file.parent_path());
    fs::path temp = file;
    temp += ".tmp";
    // The temporary stream closes at the end of this statement, so the text is complete before the
    // rename puts it in place. A reader sees the old file or the new one, not a half-written one.
    std::ofstream(temp) << value.dump();
    fs::rename(temp, file);
}

namespace {

fs::path daemon_bin() {
    const char* bin = std::getenv("YUVO_DAEMON_BIN");
    return bin ? fs::path(bin) : fs::path();
}

}  // namespace

DaemonFixture::DaemonFixture()
    : app_{host_, context_, runtime_, state_, {"yuvoai-desktop"}, resources_.path().string()} {
    env_.set("HOME", (tree_.path() / "home").string());
    env_.set("XDG_CONFIG_HOME", (tree_.path() / "config").string());
    env_.set("XDG_DATA_HOME", (tree_.path() / "data").string());
    env_.set("XDG_CACHE_HOME", (tree_.path() / "cache").string());
    env_.set("LOCALAPPDATA", (tree_.path() / "local").string());
    fs::create_directories(tree_.path() / "home");
    // The stop bar's record is the process's: a main window's read in an earlier test is no
    // read of this test's service.
    screen_control_state().chat_read_ms.store(0);
    if (daemon_bin().empty()) {
        ADD_FAILURE() << "YUVO_DAEMON_BIN is not set";
        return;
    }
    fs::create_symlink(daemon_bin(), resources_.path() / "yuvoai-desktop-daemon");
}

DaemonFixture::~DaemonFixture() {
    // Stand-ins end on SIGTERM; the client's reaper collects them.
    for (pid_t pid : children_of_this_process()) {
        ::kill(pid, SIGTERM);
        if (!wait_gone(pid)) {
            ::kill(pid, SIGKILL);
            wait_gone(pid);
        }
    }
}

void DaemonFixture::control(const Json& value) const {
    write_json_atomically(runtime_folder() / "stand-in-control.json", value);
}

void DaemonFixture::clear_control() const {
    fs::remove(runtime_folder() / "stand-in-control.json");
}

std::vector<Json> DaemonFixture::request_log() const {
    std::vector<Json> lines;
    std::ifstream in(runtime_folder() / "stand-in-requests.jsonl");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(Json::parse(line));
    }
    return lines;
}

void DaemonFixture::count_spawns() {
    fs::path sidecar = resources_.path() / "yuvoai-desktop-daemon";
    // The link has to go first: opening it for writing would follow it and overwrite the built
    // service itself.
    fs::remove(sidecar);
    // The shell notes its own pid and then becomes the service through exec, so the noted pid is
    // also the pid of the running service.
    std::ofstream(sidecar) << "#!/bin/sh\necho $$ >> '" << (tree_.path() / "spawns").string()
                           << "'\nexec '" << daemon_bin().string() << "' \"$@\"\n";
    fs::permissions(sidecar, fs::perms::owner_all);
}

std::vector<std::string> DaemonFixture::spawns() const {
    std::vector<std::string> out;
    std::ifstream in(tree_.path() / "spawns");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

Result<Json> DaemonFixture::command(const std::string& name, const Json& args,
                                    const std::string& window) {
    const CommandSpec* spec = find_command(name);
    if (!spec || !spec->body) return fail("no body for " + name);
    auto decoded = decode_args(spec->name, spec->args, args);
    if (!decoded) return fail(decoded.error());
    // The window label is passed on just to commands that declare it; the others get an empty one,
    // whatever the test gave.
    auto result = spec->body(
        app_, Call{spec->takes_window ? window : "", std::move(decoded.value()), spec->limit});
    if (!result) return result;
    // What the page gets: answers passed on verbatim are read as the page reads them.
    return Json::parse(write_json(*result));
}

}  // namespace yuvo::service_test

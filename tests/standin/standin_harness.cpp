/*
 * Runs the real daemon as a child process for the tests and looks at it from outside. A Tree makes
 * a throwaway home and the environment that points into it; a Process starts the binary with that
 * environment and makes sure it is stopped. Tests then wait for the JSON files it writes, talk to
 * it over HTTP on the loopback address, and check file modes, hashes and thread counts. The Tree
 * has to outlive the Process, since the daemon's directories are removed with it.
 */
#include "standin_harness.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/curl_headers.h"

namespace standin_test {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into `strings`, which has to stay alive and unchanged while they are used. The
// closing null is how posix_spawn finds the end of the list.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    // libcurl takes any other number as a failed write and breaks off the transfer.
    return size * count;
}

}  // namespace

fs::path daemon_bin() {
    const char* bin = std::getenv("YUVO_DAEMON_BIN");
    if (!bin) throw std::runtime_error("YUVO_DAEMON_BIN is not set");
    return bin;
}

Tree::Tree() {
    std::string pattern = (fs::temp_directory_path() / "yuvo-standin-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real path
    // afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    home = root / "home";
    config = root / "config";
    data = root / "data";
    local = root / "local";
    // Of the four directories only `home` is created. The others are just paths until someone
    // writes there.
    fs::create_directories(home);
}

Tree::~Tree() {
    // The error code keeps remove_all from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// This is the child's whole environment: posix_spawn gets only this list, so nothing of the test's
// own variables leaks in.
std::vector<std::string> Tree::env(bool with_localappdata) const {
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + config.string(),
                                    "XDG_DATA_HOME=" + data.string()};
    if (with_localappdata) env.push_back("LOCALAPPDATA=" + local.string());
    return env;
}

// Has to be asked with the same flag as env(): with LOCALAPPDATA set the directory is under
// `local`, otherwise under `data`.
fs::path Tree::runtime_dir(bool with_localappdata) const {
    return (with_localappdata ? local : data) / "YuvoAI" / "Desktop" / "runtime";
}

Process::Process(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const fs::path& output) {
    int in[2];
    // The child's standard input is a pipe whose two ends the parent closes after the spawn, so it
    // reads end of file. Close-on-exec matters: a write end left open in the child itself would
    // keep that end from coming.
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // Has to follow the open of 1, because it copies what 1 is at that point. Both outputs then
    // share one file and one position.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> argv = {daemon_bin().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, c_strings(argv).data(),
                           c_strings(env).data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(in[1]);
    // Checked after the pipe and the actions are released: the destructor does not run when a
    // constructor throws.
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    // A pidfd becomes readable when the process exits, which lets wait_exit poll with a time
    // limit.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

Process::~Process() {
    stop();
    if (pidfd_ >= 0) ::close(pidfd_);
}

std::optional<int> Process::wait_exit(Ms limit) {
    // A child can be reaped only once, so the first result is kept for later calls.
    if (status_) return status_;
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    // A death by signal is given as a shell does it: SIGKILL, 9, becomes 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

void Process::stop() {
    // Once the child is reaped its pid may belong to another process, so no signal is sent then.
    if (status_ || pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // The daemon gets 5 s to end by itself before it is killed.
    if (wait_exit(Ms(5000))) return;
    ::kill(pid_, SIGKILL);
    wait_exit(Ms(5000));
}

std::vector<std::string> service_args(pid_t parent) {
    return {"--bff-url", "http://127.0.0.1:9", "--app-version",
            "0.2.85",    "--parent-pid",       std::to_string(parent)};
}

std::optional<Json> wait_for_json_file(const fs::path& file, Ms limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::ifstream in(file);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            // Parsing without exceptions turns a missing or half-written text into a value that is
            // no object, and the loop tries again in 10 ms.
            Json json = Json::parse(text.str(), nullptr, false);
            if (json.is_object()) return json;
        }
        std::this_thread::sleep_for(Ms(10));
    }
    return std::nullopt;
}

Reply http(const std::string& method, const std::string& target,
           const std::optional<std::string>& token, const std::optional<std::string>& body,
           Ms timeout) {
    Reply reply;
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    std::string url = "http://127.0.0.1:43137" + target;
    curl_slist* headers = nullptr;
    std::string token_header = "x-yuvo-desktop-ipc: " + token.value_or("");
    if (token) headers = curl_slist_append(headers, token_header.c_str());
    if (body) headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (body) {
        // libcurl does not copy the body, which therefore has to last until the transfer is over.
        // The explicit size lets it contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, test_support::collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    // A failed transfer is not thrown: the caller looks at `curl_code`, and `status` is 0 if no
    // response came.
    reply.curl_code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_off_t headers_us = 0, total_us = 0;
    curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &headers_us);
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total_us);
    // libcurl gives microseconds up to the first byte received: 1,500 become 1.5 ms.
    reply.headers_ms = static_cast<double>(headers_us) / 1000.0;
    reply.total_ms = static_cast<double>(total_us) / 1000.0;
    // Freed only now, because the handle uses the list during the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// A file that cannot be opened gives an empty text, the same as an empty file.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    fs::path temp = file;
    temp += ".tmp";
    // The unnamed stream is closed at the end of this statement, so the text is complete before
    // the rename. A reader finds the old file or the whole new one, never a part.
    std::ofstream(temp, std::ios::binary) << text;
    fs::rename(temp, file);
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    // lstat looks at a link itself, not at its target. The mask drops the file type, so 0100600
    // gives 0600; a missing path gives 0.
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::string sha256_prefix(const std::string& text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    // 32 bytes make 64 hex digits and a closing zero. The first 16 digits stand for 8 bytes.
    return std::string(hex, 16);
}

size_t thread_count(pid_t pid) {
    size_t count = 0;
    std::error_code ec;
    // Linux keeps one entry per thread in this directory. If the process is gone, opening it fails
    // and the count is 0.
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

}  // namespace standin_test

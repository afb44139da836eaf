#include "host/child_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/probes.h"
#include "unit/scoped_env.h"

namespace yuvo::host {
namespace {

namespace fs = std::filesystem;
using test_support::wait_gone;

std::string read_proc(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "fd target" for each open descriptor of `pid`, sorted.
std::vector<std::string> open_descriptors(pid_t pid) {
    std::vector<std::string> fds;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto target = fs::read_symlink(entry.path(), ec);
        if (!ec) fds.push_back(entry.path().filename().string() + " " + target.string());
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

// `cat` lives exactly as long as its standard input is open, which shows both what it
// inherited and that release() ends that input.
TEST(ChildProcess, StartsWithExactlyItsArgumentsEnvironmentAndThreeDescriptors) {
    test::TempDir dir;
    // A descriptor opened carelessly elsewhere in the client, without close-on-exec.
    int careless = ::open((dir.path() / "careless").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(careless, 0);

    ChildSpec spec{"/bin/cat", {}, {{"HOME", "/nowhere"}, {"ODD", "a=b c"}}};
    auto child = spawn_child(spec);
    ::close(careless);
    ASSERT_TRUE(child) << child.error();
    pid_t pid = child->pid();

    // posix_spawn returns once the new program has replaced the old one, which is a moment
    // before the kernel has set up its argument and environment pages.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (read_proc(pid, "environ").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(read_proc(pid, "cmdline"), std::string("/bin/cat\0", 9));
    EXPECT_EQ(read_proc(pid, "environ"), std::string("HOME=/nowhere\0ODD=a=b c\0", 24));

    // The loader opens and closes libraries while the child starts; an inherited descriptor
    // would stay, so wait for the list to settle at three.
    std::vector<std::string> fds;
    for (deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);;) {
        fds = open_descriptors(pid);
        if (fds.size() == 3 || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(fds.size(), 3u) << ::testing::PrintToString(fds);
    EXPECT_TRUE(fds[0].starts_with("0 pipe:")) << fds[0];
    EXPECT_EQ(fds[1], "1 /dev/null");
    EXPECT_EQ(fds[2], "2 /dev/null");

    child->release();
    // Gone from /proc means it ended and was reaped: a zombie keeps its entry.
    EXPECT_TRUE(wait_gone(pid));
}

TEST(ChildProcess, AMissingProgramIsAnErrorAndLeavesNoDescriptorBehind) {
    auto count_fds = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    auto before = count_fds();
    auto child = spawn_child({"/nonexistent/yuvoai-desktop-daemon", {}, {}});
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().find("No such file"), std::string::npos) << child.error();
    EXPECT_EQ(count_fds(), before);
}

}  // namespace
}  // namespace yuvo::host

/*
 * Exercises the single-instance claim from both ends: the first claim of an identifier yields a
 * guard, and a later one hands its arguments and working folder to the guard's holder through a
 * Unix socket. Both roles are played inside one process, with claim_primary taking the first,
 * hands_over the second, and Inbox gathering what the listener delivers. The Profile is created
 * before any claim because the claim picks its folder from XDG_RUNTIME_DIR. The remaining tests
 * cover folder modes, the fallback under /tmp, malformed messages and a foreign user.
 */
#include "host/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "unit/shell_fixture.h"

namespace yuvo {
namespace {

namespace fs = std::filesystem;
using host::HandedOver;
using host::InstanceGuard;
using host::LaunchRequest;
using shell_test::Profile;

// Collects hand-overs from the listener thread.
struct Inbox {
    // Guards launches, which the listener thread fills while the test thread waits.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<LaunchRequest> launches;

    std::function<void(LaunchRequest)> sink() {
        return [this](LaunchRequest r) {
            std::lock_guard lock(mutex);
            launches.push_back(std::move(r));
            arrived.notify_all();
        };
    }
    // The count is cumulative and the predicate is tested first, so launches that came earlier
    // satisfy it at once. False means ten seconds passed without enough of them.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(10),
                                [&] { return launches.size() >= count; });
    }
};

// Returns null on a failed claim, because a fatal gtest assertion cannot be used in a function
// that returns a value; callers assert on the pointer. The caller owns the guard, and the
// identifier stays claimed until it is destroyed.
std::unique_ptr<InstanceGuard> claim_primary(const std::string& id) {
    auto claim = host::claim_single_instance(id, {{"first"}, "/"});
    EXPECT_TRUE(claim) << claim.error();
    if (!claim) return nullptr;
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*claim));
    return std::move(std::get<std::unique_ptr<InstanceGuard>>(*claim));
}

// False also covers a claim that unexpectedly won the guard; that guard is dropped on return.
bool hands_over(const std::string& id, const LaunchRequest& self) {
    auto claim = host::claim_single_instance(id, self);
    EXPECT_TRUE(claim) << claim.error();
    return claim && std::holds_alternative<HandedOver>(*claim);
}

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheRunningOne) {
    Profile profile;
    auto guard = claim_primary("app.id");
    ASSERT_TRUE(guard);
    Inbox inbox;
    guard->listen(inbox.sink());

    ASSERT_TRUE(hands_over("app.id", {{"/opt/y/yuvoai-desktop", "--background", "ü"}, "/work"}));
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.launches[0].args,
              (std::vector<std::string>{"/opt/y/yuvoai-desktop", "--background", "ü"}));
    EXPECT_EQ(inbox.launches[0].cwd, "/work");

    // Another identifier is another client.
    auto other = claim_primary("other.id");
    EXPECT_TRUE(other);

    const fs::path socket = profile.root / "runtime" / "app.id.sock";
    // perms::all includes the set-id and sticky bits, so the mode must be exactly 0600.
    EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SingleInstance, LaunchesBeforeListeningWaitAndNoneIsLost) {
    Profile profile;
    auto guard = claim_primary("app.id");
    ASSERT_TRUE(guard);
    // Nobody listens yet and the call still succeeds, so the guard has to take hand-overs from the
    // moment of the claim and keep them in order.
    ASSERT_TRUE(hands_over("app.id", {{"a"}, "/1"}));
    ASSERT_TRUE(hands_over("app.id", {{"b"}, "/2"}));
    Inbox inbox;
    guard->listen(inbox.sink());
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(inbox.launches[0].args, std::vector<std::string>{"a"});
    EXPECT_EQ(inbox.launches[1].args, std::vector<std::string>{"b"});
}

TEST(SingleInstance, TheNextLaunchRunsOnceTheGuardIsReleased) {
    Profile profile;
    auto guard = claim_primary("app.id");
    ASSERT_TRUE(guard);
    // Without this the claim below would hand over instead of yielding a guard.
    guard.reset();
    // A socket file left behind by an instance that died is no obstacle either.
    const fs::path socket = profile.root / "runtime" / "app.id.sock";
    // Binding a socket to an existing path fails, so the next claim has to clear this file away.
    shell_test::write_file(socket, "stale");
    auto next = claim_primary("app.id");
    ASSERT_TRUE(next);
    Inbox inbox;
    next->listen(inbox.sink());
    ASSERT_TRUE(hands_over("app.id", {{"x"}, "/"}));
    EXPECT_TRUE(inbox.wait_for(1));
}

TEST(SingleInstance, FallbackFolderUnderTmpMustBeOursAndPrivate) {
    Profile profile;
    unsetenv("XDG_RUNTIME_DIR");
    // /tmp is shared, unlike the profile, so the process id keeps parallel runs apart: process
    // 4242 of user 1000 gets /tmp/yuvo-test-4242-1000.
    const std::string id = "yuvo-test-" + std::to_string(::getpid());
    const fs::path folder = "/tmp/" + id + "-" + std::to_string(::getuid());
    // Runs even when an assertion leaves the test early. The error_code overload keeps the
    // destructor from throwing, and a symlink is removed without touching its target.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{folder};

    {
        // The inner scope releases the guard, so the refusals below come from the folder and not
        // from a running holder.
        auto guard = claim_primary(id);
        ASSERT_TRUE(guard);
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(fs::exists(folder / (id + ".lock")));
    }
    // Mode 0755: still our folder, but readable by others, which is enough for a refusal.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(host::claim_single_instance(id, {}).error(), "single_instance_folder_unsafe");

    fs::remove_all(folder);
    fs::create_directories(profile.root / "elsewhere");
    // The target is itself ours and private, which leaves the symlink as the only ground for
    // refusal.
    fs::permissions(profile.root / "elsewhere", fs::perms::owner_all);
    fs::create_directory_symlink(profile.root / "elsewhere", folder);
    EXPECT_EQ(host::claim_single_instance(id, {}).error(), "single_instance_folder_unsafe");
}

// A runtime folder that cannot hold the socket (too deep for a socket address, or not there
// at all) leaves the guard in the private folder under /tmp, and the client starts.
TEST(SingleInstance, AnUnusableRuntimeFolderFallsBackToThePrivateOne) {
    Profile profile;
    const std::string id = "yuvo-test-" + std::to_string(::getpid());
    const fs::path fallback = "/tmp/" + id + "-" + std::to_string(::getuid());
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{fallback};
    std::string deep = profile.root.string() + "/";
    // Pads the path to 100 characters: a root of 22 plus the slash is 23, so 77 are added. The
    // folder fits the 108 bytes of a Linux socket address, but not with the socket's file name
    // appended.
    deep += std::string(100 - deep.size(), 'd');
    ASSERT_EQ(deep.size(), 100u);
    fs::create_directories(deep);
    struct Case {
        const char* name;
        std::string folder;
    };
    const Case cases[] = {
        {"100-character folder", deep},
        {"missing folder", (profile.root / "gone").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the folder Profile had set. The second launch sees the same value, so it must
        // arrive at the same fallback to find the first.
        setenv("XDG_RUNTIME_DIR", c.folder.c_str(), 1);
        auto guard = claim_primary(id);
        ASSERT_TRUE(guard);
        EXPECT_TRUE(fs::exists(fallback / (id + ".lock")));
        EXPECT_TRUE(fs::exists(fallback / (id + ".sock")));
        Inbox inbox;
        guard->listen(inbox.sink());
        ASSERT_TRUE(hands_over(id, {{"second"}, "/"}));
        ASSERT_TRUE(inbox.wait_for(1));
        EXPECT_EQ(inbox.launches[0].args, std::vector<std::string>{"second"});
    }
}

// The running instance shows its window for every launch of its user; what the launch
// carried must not decide that.
TEST(SingleInstance, EveryLaunchOfTheSameUserArrivesWhateverItCarries) {
    Profile profile;
    auto guard = claim_primary("app.id");
    ASSERT_TRUE(guard);
    Inbox inbox;
    guard->listen(inbox.sink());

    // More than the 1 MiB a message may hold: the arguments stay behind, the launch goes.
    LaunchRequest big{std::vector<std::string>(300, std::string(4096, 'a')), "/work"};
    // 300 arguments of 4096 bytes are 1,228,800 bytes, above the limit of 1,048,576.
    ASSERT_TRUE(hands_over("app.id", big));
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_TRUE(inbox.launches[0].args.empty());

    // Whatever reaches the socket from the same user counts as a launch.
    const std::string path = (profile.root / "runtime" / "app.id.sock").string();
    // Sent over a raw socket, as hands_over would only produce well-formed messages: no JSON at
    // all, an argument that is not a string, and a body 10 bytes over 1 MiB.
    for (const std::string& raw : {std::string("not json"), std::string(R"({"args":[1]})"),
                                   std::string((1 << 20) + 10, ' ')}) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
    // The oversized launch above plus these three.
    ASSERT_TRUE(inbox.wait_for(4));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(inbox.launches[i].args.empty());
}

// Root bypasses the folder's and the socket's modes, so both are opened up here; what keeps
// another user out is then the listener's own check of the peer.
TEST(SingleInstance, AHandOverFromAnotherUserIsIgnored) {
    Profile profile;
    const fs::path runtime = profile.root / "runtime";
    auto guard = claim_primary("app.id");
    ASSERT_TRUE(guard);
    // mkdtemp creates the root with mode 0700, which would stop the other user before the socket.
    // The modes are opened only after the claim, since the socket does not exist earlier.
    fs::permissions(profile.root, fs::perms::all);
    fs::permissions(runtime, fs::perms::all);
    fs::permissions(runtime / "app.id.sock", fs::perms::all);
    Inbox inbox;
    guard->listen(inbox.sink());

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (runtime / "app.id.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const char msg[] = R"({"args":["intruder"],"cwd":"/"})";
    // The address and message are prepared before the fork: the listener thread is already
    // running, so the child should keep to plain system calls.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the right to change it is gone. Exit code 2
        // means the ids could not be changed, 3 that the connection failed; _exit skips the
        // parent's gtest and exit handlers.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        // The listener may already have hung up on us; that is the point.
        (void)::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
        ::_exit(0);
    }
    int status = 0;
    // Waiting here puts the intruder's connection ahead of the hand-over below.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not even connect";

    // Connections are served in order: had the intruder's counted, it would come first.
    ASSERT_TRUE(hands_over("app.id", {{"same-user"}, "/"}));
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.launches.size(), 1u);
    EXPECT_EQ(inbox.launches[0].args, std::vector<std::string>{"same-user"});
}

}  // namespace
}  // namespace yuvo

// The staged package file and the Linux installer: what may be written where, and that a
// failure leaves the install folder exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "main/update/installer.h"
#include "scoped_env.h"
#include "staged_update/staging.h"
#include "support/update_fixtures.h"

namespace yuvo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test_support::make_package;
using test_support::slurp;
using test_support::spit;
using test_support::TarEntry;

// For a file whose name has been removed, the link shows the old path followed by " (deleted)".
// readlink writes no closing zero, so the string is built from the returned length; a failure
// gives an empty string.
std::string fd_target(int fd) {
    char buf[4096];
    auto link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(UpdateStaging, WritesANamelessPrivateFileAndRefusesAPlantedName) {
    TempDir dir;
    std::atomic<std::uint64_t> counter{0};
    // The process number and the time are fixed, so the test knows the next file name in advance:
    // the two numbers, then the counter's value before the call.
    StagingPlace place{dir.path().string(), 4242, 1700000000123, &counter};

    auto staged = stage_package(place, "the package");
    ASSERT_TRUE(staged);
    EXPECT_EQ(counter.load(), 1u);
    const std::string first = (dir.path() / "yuvoai-update-4242-1700000000123-0").string();
    EXPECT_EQ(fd_target(staged->get()), first + " (deleted)");
    EXPECT_FALSE(fs::exists(first));
    struct stat st {};
    ASSERT_EQ(::fstat(staged->get(), &st), 0);
    // Readable and writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The offset is back at the start after writing, so a reader of the descriptor gets the
    // package from its first byte.
    EXPECT_EQ(::lseek(staged->get(), 0, SEEK_CUR), 0);
    auto back = read_staged_package(*staged);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "the package");

    // A file and a link planted under the next two names: both refused, both untouched, and
    // each attempt still takes its number.
    const fs::path planted = dir.path() / "yuvoai-update-4242-1700000000123-1";
    // The counter stands at 1, so this is the very name the next call will try. The link further
    // down takes the one after it.
    spit(planted, "planted");
    const fs::path victim = dir.path() / "victim";
    spit(victim, "victim");
    const fs::path link = dir.path() / "yuvoai-update-4242-1700000000123-2";
    fs::create_symlink(victim, link);
    for (int i = 0; i < 2; ++i) {
        auto refused = stage_package(place, "evil");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "desktop_update_cache_failed");
    }
    // One success and two refusals make 3. Because a refused name is used up, a planted file
    // blocks one attempt and not all later ones.
    EXPECT_EQ(counter.load(), 3u);
    EXPECT_EQ(slurp(planted), "planted");
    EXPECT_TRUE(fs::is_symlink(link));
    // The link was not followed, or the file behind it would now hold the refused package.
    EXPECT_EQ(slurp(victim), "victim");

    // An empty package is staged like any other; this step does not judge the content.
    auto next = stage_package(place, "");
    ASSERT_TRUE(next);
    EXPECT_EQ(fd_target(next->get()),
              (dir.path() / "yuvoai-update-4242-1700000000123-3").string() + " (deleted)");

    StagingPlace nowhere{(dir.path() / "missing").string(), 1, 2, &counter};
    EXPECT_EQ(stage_package(nowhere, "x").error(), "desktop_update_cache_failed");
    // The empty package took number 3 and the attempt in the missing folder took 4, so the counter
    // ends at 5.
    EXPECT_EQ(counter.load(), 5u);
}

TEST(UpdateStaging, TemporaryFolderFollowsTmpdir) {
    test::ScopedEnv env;
    env.set("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(update_temp_folder(), "/var/tmp/x");
    // An empty variable counts as unset; otherwise the file names would start at the root folder.
    env.set("TMPDIR", "");
    EXPECT_EQ(update_temp_folder(), "/tmp");
    env.unset("TMPDIR");
    EXPECT_EQ(update_temp_folder(), "/tmp");
}

// An install folder with an old client in it, and the steps recorded instead of done.
class Install : public ::testing::Test {
  protected:
    void SetUp() override {
        install_ = dir_.path() / "app";
        fs::create_directories(install_ / "share");
        spit(install_ / "yuvoai-desktop", "old client");
        spit(install_ / "yuvoai-desktop-daemon", "old daemon");
        spit(install_ / "share" / "icon.png", "old icon");
        // No package in these tests contains this file, so it shows whether an install leaves
        // foreign files alone.
        spit(install_ / "user-notes.txt", "kept");
        // Taken once the old client is complete; the refusal tests compare the folder with this
        // picture.
        before_ = snapshot();
        plan_.install_folder = install_.string();
        // Both working folders lie inside the install folder, so whatever an install leaves in
        // them shows up in a later snapshot.
        plan_.staging_folder = (install_ / ".update-77").string();
        plan_.aside_folder = (install_ / ".update-77-old").string();
        steps_.before_exit = [this] { log_ += "hook;"; };
        steps_.release_guard = [this] { log_ += "release;"; };
        steps_.relaunch = [this](const std::string& exe) {
            log_ += "start " + exe + ";";
            return true;
        };
        // The recorded step returns where the real one ends the process, so install_package comes
        // back to the test, and its result after a success is ignored.
        steps_.end_process = [this](int code) { log_ += "exit " + std::to_string(code) + ";"; };
    }

    // Every entry with its content (files) and inode.
    std::map<std::string, std::pair<std::string, ino_t>> snapshot() const {
        // The inode tells a file that was put back from a new file with the same content, which a
        // comparison of the bytes alone would miss.
        std::map<std::string, std::pair<std::string, ino_t>> out;
        for (const auto& e : fs::recursive_directory_iterator(install_)) {
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            auto rel = fs::relative(e.path(), install_).string();
            out[rel] = {e.is_regular_file() ? slurp(e.path()) : std::string("<dir>"), st.st_ino};
        }
        return out;
    }

    TempDir dir_;
    fs::path install_;
    InstallPlan plan_;
    InstallSteps steps_;
    std::string log_;
    std::map<std::string, std::pair<std::string, ino_t>> before_;
};

TEST_F(Install, SwapsEveryFileInPlaceThenStartsTheNewClientAndEnds) {
    plan_.relaunch = true;
    auto package = make_package({
        {TarEntry::File, "./yuvoai-desktop", "new client", 0755},
        {TarEntry::File, "yuvoai-desktop-daemon", "new daemon", 0700},
        {TarEntry::Folder, "share", "", 0700},
        {TarEntry::File, "share/icon.png", "new icon", 0666},
        {TarEntry::File, "share/new/extra.js", "extra", 0644},
    });
    (void)install_package(package, plan_, steps_);
    // The order matters: the guard is released before the new client starts, so that the client
    // does not meet it still held, and the process ends last.
    EXPECT_EQ(log_, "hook;release;start " + (install_ / "yuvoai-desktop").string() + ";exit 0;");
    auto after = snapshot();
    EXPECT_EQ(after["yuvoai-desktop"].first, "new client");
    EXPECT_EQ(after["yuvoai-desktop-daemon"].first, "new daemon");
    EXPECT_EQ(after["share/icon.png"].first, "new icon");
    EXPECT_EQ(after["share/new/extra.js"].first, "extra");
    // Content and inode are both equal, so the file was not even rewritten.
    EXPECT_EQ(after["user-notes.txt"], before_["user-notes.txt"]);
    // A new inode means that the file was replaced and not overwritten, so a program still running
    // from the old one keeps its content.
    EXPECT_NE(after["yuvoai-desktop"].second, before_["yuvoai-desktop"].second);
    EXPECT_EQ(fs::status(install_ / "yuvoai-desktop").permissions() & fs::perms::all,
              fs::perms(0755));
    // The package asks for 0666, but the right to write is taken from the group and from others.
    EXPECT_EQ(fs::status(install_ / "share/icon.png").permissions() & fs::perms::all,
              fs::perms(0644));
    // Neither the staging folder nor the folder for the old files may remain after a success.
    for (const auto& [name, _] : after) EXPECT_FALSE(name.starts_with(".update-")) << name;
}

// The usual way to pack an install tree writes an entry "./" for the tree itself first.
TEST_F(Install, APackagePackedFromInsideItsTreeInstalls) {
    const fs::path tree = dir_.path() / "tree";
    fs::create_directories(tree / "share");
    spit(tree / "yuvoai-desktop", "packed client");
    spit(tree / "share" / "icon.png", "packed icon");
    const fs::path package = dir_.path() / "pkg.tar.gz";
    // Packing "." from inside the tree is what gives the names their "./" prefix. The quotes keep
    // the paths in one piece for the shell.
    const std::string pack = "tar -czf '" + package.string() + "' -C '" + tree.string() + "' .";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    const fs::path listing = dir_.path() / "list";
    const std::string list = "tar -tzf '" + package.string() + "' > '" + listing.string() + "'";
    ASSERT_EQ(std::system(list.c_str()), 0);
    // Checks the premise of the test: if tar did not write "./" first, a successful install would
    // prove nothing about that entry.
    ASSERT_TRUE(slurp(listing).starts_with("./\n")) << slurp(listing);
    (void)install_package(slurp(package), plan_, steps_);
    EXPECT_EQ(log_, "hook;exit 0;");
    auto after = snapshot();
    EXPECT_EQ(after["yuvoai-desktop"].first, "packed client");
    EXPECT_EQ(after["share/icon.png"].first, "packed icon");
    EXPECT_EQ(after["user-notes.txt"], before_["user-notes.txt"]);
}

TEST_F(Install, TheQuitPathNeitherReleasesNorRelaunches) {
    (void)install_package(make_package({{TarEntry::File, "yuvoai-desktop", "new", 0755}}), plan_,
                          steps_);
    // The plan leaves relaunch at its default, so the process ends without giving up the guard or
    // starting a client.
    EXPECT_EQ(log_, "hook;exit 0;");
}

TEST_F(Install, RefusedPackagesLeaveTheFolderUntouched) {
    // A valid client stands in nearly all the packages below, so that the other entry, and not a
    // missing client, is what gets them refused.
    const TarEntry client{TarEntry::File, "yuvoai-desktop", "new client", 0755};
    // The entry limit is a parameter so that the case stays small; the default is checked too.
    EXPECT_EQ(ExtractLimits{}.max_entries, 10'000u);
    EXPECT_EQ(ExtractLimits{}.max_total_bytes, 1ull << 30);
    plan_.limits.max_entries = 20;
    std::vector<TarEntry> many{client};
    // The client and 20 folders make 21 entries, one over the limit of 20.
    for (int i = 0; i < 20; ++i) many.push_back({TarEntry::Folder, "d" + std::to_string(i)});
    // Paths that lead out, links of both kinds and special files are refused, and so are a
    // repeated name and a package without the client. The tree's own entry is fine as a folder
    // named "./" or ".", but not as a file or as "/", and its presence does not loosen the checks
    // on the entries after it.
    struct Case {
        const char* what;
        std::string package;
    } cases[] = {
        {"../x", make_package({client, {TarEntry::File, "../x", "escape"}})},
        {"a/../../x", make_package({client, {TarEntry::File, "share/../../x", "escape"}})},
        {"/abs", make_package({client, {TarEntry::File, "/tmp/yuvo-abs", "escape"}})},
        {"symlink", make_package({client, {TarEntry::Symlink, "share/l", "/etc"}})},
        {"hard link", make_package({client, {TarEntry::Hardlink, "h", "yuvoai-desktop"}})},
        {"fifo", make_package({client, {TarEntry::Fifo, "f"}})},
        {"no client", make_package({{TarEntry::File, "yuvoai-desktop-daemon", "d", 0755}})},
        {"too many entries", make_package(many)},
        {"not a tar", "plain bytes, not an archive"},
        {"a duplicate name", make_package({client, client})},
        {"root entry, then ../x",
         make_package({{TarEntry::Folder, "./"}, client, {TarEntry::File, "../x", "escape"}})},
        {"root entry, then a link out",
         make_package({{TarEntry::Folder, "."}, client, {TarEntry::Symlink, "./l", "../.."}})},
        {"a file named ./", make_package({client, {TarEntry::File, "./", "x"}})},
        {"a folder named /", make_package({{TarEntry::Folder, "/"}, client})},
    };
    for (const auto& c : cases) {
        log_.clear();
        auto r = install_package(c.package, plan_, steps_);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), "desktop_update_install_failed") << c.what;
        // An empty log shows that the refusal came before the first step, so nothing was asked to
        // stop and the process was not ended.
        EXPECT_EQ(log_, "") << c.what;
        // The comparison includes the inodes, so replacing a file by an equal copy would fail too,
        // as would a leftover working folder.
        EXPECT_EQ(snapshot(), before_) << c.what;
    }
    EXPECT_FALSE(fs::exists("/tmp/yuvo-abs"));
    // This is where "../x" would land if taken from the install folder. Taken from the staging
    // folder it would land in the install folder, where the snapshot would show it.
    EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

TEST_F(Install, PastTheSizeLimitIsRefused) {
    // The one file has 17 bytes against a limit of 16.
    plan_.limits.max_total_bytes = 16;
    auto r = install_package(
        make_package({{TarEntry::File, "yuvoai-desktop", std::string(17, 'x')}}), plan_, steps_);
    EXPECT_FALSE(r);
    EXPECT_EQ(snapshot(), before_);
}

TEST_F(Install, AFailedSwapPutsTheOldInodesBack) {
    // The second file of the package meets a folder of that name.
    fs::remove(install_ / "yuvoai-desktop-daemon");
    // A file cannot take the place of a folder, so the swap breaks down when it reaches the
    // daemon, after the package itself has been accepted.
    fs::create_directories(install_ / "yuvoai-desktop-daemon");
    // The folder has changed since SetUp, so the picture to compare with is taken again.
    before_ = snapshot();
    auto r = install_package(make_package({
                                 {TarEntry::File, "yuvoai-desktop", "new client", 0755},
                                 {TarEntry::File, "share/added.txt", "added"},
                                 {TarEntry::File, "yuvoai-desktop-daemon", "new daemon", 0755},
                             }),
                             plan_, steps_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "desktop_update_install_failed");
    EXPECT_EQ(log_, "hook;");  // the hook ran: the service was asked to stop before the swap
    // The old client is back with its own inode and share/added.txt is gone, so undoing the swap
    // covers replaced files as well as added ones.
    EXPECT_EQ(snapshot(), before_);
}

}  // namespace
}  // namespace yuvo

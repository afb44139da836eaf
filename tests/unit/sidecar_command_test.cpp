/*
 * Checks the daemon start command that sidecar_command builds from the folder of the running
 * executable: program path, arguments and environment. The tests inspect the returned spec,
 * looking variables up with find_env. Because the environment is read from this process, variables
 * are set or unset before the call.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "context/build_config.h"
#include "main/daemon/daemon_start.h"
#include "unit/scoped_env.h"

namespace yuvo {
namespace {

namespace fs = std::filesystem;

// The pointer leads into the spec's own env, so it is valid only while the spec lives. Null means
// the name is absent; a variable that is set but empty gives a pointer to an empty string.
const std::string* find_env(const host::ChildSpec& spec, const std::string& name) {
    for (const auto& [n, v] : spec.env)
        if (n == name) return &v;
    return nullptr;
}

TEST(SidecarCommand, ArgumentsAndProgramBesideTheExecutable) {
    test::TempDir dir;
    auto spec = sidecar_command(dir.path().string());
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->program, (dir.path() / "yuvoai-desktop-daemon").string());
    // The whole vector is compared, so the order of the flags counts too. The parent is this test
    // process, since the command is built in it.
    std::vector<std::string> expected = {"--bff-url",     config::kBackendBaseUrl,
                                         "--app-version", "0.2.85",
                                         "--parent-pid",  std::to_string(::getpid())};
    EXPECT_EQ(spec->args, expected);

    // Without a folder the answer is an error, not a bare program name.
    EXPECT_EQ(sidecar_command("").error(), "desktop_daemon_sidecar_unavailable");
}

TEST(SidecarCommand, EnvironmentCarriesOnlyTheNamedVariablesThatAreSet) {
    test::TempDir dir;
    test::ScopedEnv env;
    // PATH and LD_PRELOAD are really set, so their absence below proves filtering.
    env.set("PATH", "/usr/bin:/bin");
    env.set("LD_PRELOAD", "/tmp/evil.so");
    env.set("LOCALAPPDATA", "/data/local");
    env.set("HOME", "/home/u");
    env.set("XAUTHORITY", "/run/user/1000/gdm/Xauthority");
    env.set("TMP", "");  // set but empty still passes
    // Unset explicitly, in case the machine running the tests defines them.
    env.unset("TEMP");
    env.unset("PLAYWRIGHT_BROWSERS_PATH");

    auto spec = sidecar_command(dir.path().string());
    ASSERT_TRUE(spec);
    EXPECT_EQ(find_env(*spec, "PATH"), nullptr);
    EXPECT_EQ(find_env(*spec, "LD_PRELOAD"), nullptr);
    EXPECT_EQ(find_env(*spec, "TEMP"), nullptr);
    EXPECT_EQ(find_env(*spec, "PLAYWRIGHT_BROWSERS_PATH"), nullptr);
    ASSERT_NE(find_env(*spec, "LOCALAPPDATA"), nullptr);
    EXPECT_EQ(*find_env(*spec, "LOCALAPPDATA"), "/data/local");
    ASSERT_NE(find_env(*spec, "TMP"), nullptr);
    EXPECT_EQ(*find_env(*spec, "HOME"), "/home/u");
    // The display's authority file goes with the display's name.
    ASSERT_NE(find_env(*spec, "XAUTHORITY"), nullptr);
    EXPECT_EQ(*find_env(*spec, "XAUTHORITY"), "/run/user/1000/gdm/Xauthority");
    // The Windows names come first, in their fixed order.
    auto pos = [&](const std::string& n) {
        return std::find_if(spec->env.begin(), spec->env.end(),
                            [&](const auto& p) { return p.first == n; });
    };
    EXPECT_LT(pos("LOCALAPPDATA"), pos("TMP"));
    EXPECT_LT(pos("TMP"), pos("HOME"));
}

TEST(SidecarCommand, BrowsersFolderOnlyWhenItIsADirectory) {
    test::TempDir dir;
    fs::path browsers = dir.path() / "ms-playwright";
    // The right name alone is not enough: a plain file there adds no variable.
    std::ofstream(browsers) << "a file, not a folder";
    EXPECT_EQ(find_env(*sidecar_command(dir.path().string()), "PLAYWRIGHT_BROWSERS_PATH"), nullptr);

    // The file has to go first, or creating the link under its name would throw.
    fs::remove(browsers);
    fs::create_directory(dir.path() / "real-browsers");
    fs::create_directory_symlink(dir.path() / "real-browsers", browsers);  // links followed
    auto spec = sidecar_command(dir.path().string());
    ASSERT_NE(find_env(*spec, "PLAYWRIGHT_BROWSERS_PATH"), nullptr);
    // The value is the path of the link itself, not of the folder it leads to.
    EXPECT_EQ(*find_env(*spec, "PLAYWRIGHT_BROWSERS_PATH"), browsers.string());
    EXPECT_EQ(spec->env.back().first, "PLAYWRIGHT_BROWSERS_PATH");
}

}  // namespace
}  // namespace yuvo

// The rules on what a dialog or a page hands to the workspace and MCP commands, and the
// pending MCP program selections on a clock given as a value.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "main/state/pending_selections.h"
#include "main/workspaces/workspace_rules.h"
#include "unit/scoped_env.h"

namespace yuvo {
namespace {

namespace fs = std::filesystem;

// Folds value and error code into one string, so a table can list successes and failures in the
// same column.
std::string code_or_value(const Result<std::string>& r) {
    return r ? *r : r.error();
}

TEST(WorkspaceRules, PickedFoldersNameTheirWorkspace) {
    // The name is the last path component, with a trailing slash ignored. When that leaves
    // nothing, "." or "..", the fallback is "Project"; "..." is an ordinary name and stays.
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/Проект 1", "Проект 1"},
        {"/home/u/code/", "code"},
        {"/", "Project"},
        {"//", "Project"},
        {"/a/..", "Project"},
        {"/a/.", "Project"},
        {"/a/...", "..."},
        {"relative/dir", "desktop_workspace_path_invalid"},
        {"", "desktop_workspace_path_invalid"},
        {"/tmp/bad\xFFname", "desktop_workspace_path_invalid"},
        {"/tmp/\xED\xA0\x80", "desktop_workspace_path_invalid"},  // an encoded surrogate
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(code_or_value(workspace_display_name(path)), expected) << path;
}

TEST(WorkspaceRules, OnlyAnExecutableRegularFileIsAProgram) {
    test::TempDir dir;
    const fs::path root = dir.path();
    const auto make = [&](const std::string& name, fs::perms perms) {
        // The temporary stream closes at the end of this statement, so the content is written
        // before the permissions change.
        std::ofstream(root / name) << "#!/bin/sh\n";
        fs::permissions(root / name, perms);
        return (root / name).string();
    };
    const auto tool = make("tool.sh", fs::perms::owner_all);
    const auto data = make("data.txt", fs::perms::owner_read | fs::perms::owner_write);
    // The link points at the accepted tool.sh and is still refused, so the check judges the link
    // itself and not its target.
    fs::create_symlink(tool, root / "link");
    fs::create_directory(root / "folder.d");
    // The fifo, like the folder and the socket, carries execute bits, so a check of permissions
    // alone would accept it. Only the file type rules it out.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0755), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (root / "sock").string();
    // Strictly less, because copy writes no terminator: the zeroed address must keep at least one
    // zero byte after the path.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    sock_path.copy(addr.sun_path, sock_path.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::chmod(sock_path.c_str(), 0755);
    // Executable and regular, so only the name, which is not UTF-8, can be the reason for refusal.
    const auto odd = make("odd\xFFname", fs::perms::owner_all);

    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/true", "true"},
        {tool, "tool.sh"},
        {(root / "link").string(), "desktop_mcp_program_invalid"},
        {(root / "folder.d").string(), "desktop_mcp_program_invalid"},
        {(root / "fifo").string(), "desktop_mcp_program_invalid"},
        {sock_path, "desktop_mcp_program_invalid"},
        {data, "desktop_mcp_program_invalid"},
        {odd, "desktop_mcp_program_invalid"},
        {"/dev/null", "desktop_mcp_program_invalid"},
        {(root / "vanished").string(), "desktop_mcp_program_unavailable"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(code_or_value(check_mcp_program(path)), expected) << path;
    ::close(sock);
}

TEST(WorkspaceRules, StartArgumentsRefuseControlCharactersAndLength) {
    // The limit is 512 bytes: 170 letters, two Cyrillic letters of two bytes each and 338 more
    // letters make exactly 512. The case with a zero byte passes its length explicitly, since the
    // string would otherwise end at "a" and be valid.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {std::string(512, 'a'), true},
        {std::string(513, 'a'), false},
        {std::string(170, 'a') + "\xD0\xB6\xD0\xB6" + std::string(338, 'a'), true},  // 512 B
        {"--flag=значение", true},
        {"a\tb", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {"\x7F", false},
        {"\xC2\x80", false},  // U+0080
        {"\xC2\x85", false},  // U+0085
        {"\xC2\x9F", false},  // U+009F
        {"\xC2\xA0", true},   // U+00A0 is no control character
        {"\xFF", false},
    };
    for (const auto& [arg, valid] : cases) EXPECT_EQ(is_valid_mcp_stdio_arg(arg), valid) << arg;
    EXPECT_TRUE(is_new_mcp_server_id(std::string(96, 's')));
    EXPECT_FALSE(is_new_mcp_server_id(std::string(97, 's')));
    EXPECT_FALSE(is_new_mcp_server_id("a/b"));
}

// No pick time is needed here, as store_pending_mcp_program sets picked_ms from the clock value it
// is given.
PendingMcpProgram entry(const std::string& workspace) {
    return {workspace, "/usr/bin/true", "true", 0};
}

TEST(McpSelections, TwelveWaitAtMostAndTheOldestMakesRoomAfterFiveMinutes) {
    McpProgramMap map;
    // The entries are stamped one millisecond apart, p0 at 1,000,000 up to p11 at 1,000,011, so
    // that they expire one by one.
    const std::uint64_t t0 = 1'000'000;
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(store_pending_mcp_program(map, "p" + std::to_string(i), entry("w"), t0 + i));
    // p0 is 299,999 ms old and nothing has expired, so the full map refuses the newcomer and stays
    // as it was.
    EXPECT_FALSE(store_pending_mcp_program(map, "p12", entry("w"), t0 + 299'999));
    EXPECT_EQ(map.size(), 12u);
    EXPECT_FALSE(map.contains("p12"));
    // The oldest is purged at exactly 300,000 ms of age.
    EXPECT_TRUE(store_pending_mcp_program(map, "p12", entry("w"), t0 + 300'000));
    EXPECT_FALSE(map.contains("p0"));
    // p1 is only 299,999 ms old at that moment, so exactly one place came free and p12 took it.
    EXPECT_TRUE(map.contains("p1"));
    EXPECT_EQ(map.at("p12").picked_ms, t0 + 300'000);
}

TEST(McpSelections, RedeemingIsForTheSameWorkspaceWithinFiveMinutes) {
    McpProgramMap map;
    ASSERT_TRUE(store_pending_mcp_program(map, "p", entry("w1"), 1'000'000));
    EXPECT_FALSE(take_pending_mcp_program(map, "other"));
    // Taking removes the entry, so a selection can be redeemed once; workspace and age are checked
    // afterwards on the copy taken out.
    auto taken = take_pending_mcp_program(map, "p");
    ASSERT_TRUE(taken);
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(take_pending_mcp_program(map, "p"));
    // An age of exactly 300,000 ms still redeems, whereas purging already drops an entry at that
    // age. The two limits differ by one millisecond.
    EXPECT_TRUE(mcp_program_redeemable(*taken, "w1", 1'300'000));
    EXPECT_FALSE(mcp_program_redeemable(*taken, "w1", 1'300'001));
    EXPECT_FALSE(mcp_program_redeemable(*taken, "W1", 1'000'000));
    // Before the clock passes five minutes since 1970 nothing counts as old.
    PendingMcpProgram early = entry("w");
    early.picked_ms = 0;
    EXPECT_TRUE(mcp_program_redeemable(early, "w", 299'999));
    // Computing the cutoff as 299,999 minus 300,000 in unsigned milliseconds would wrap to a huge
    // number and make every entry look old. The entry must survive that purge and go at 300,001,
    // when its age is 300,000.
    early.picked_ms = 1;
    // Inserted directly, because storing it through the function would overwrite picked_ms.
    map.emplace("e", early);
    purge_pending_mcp_programs(map, 299'999);
    EXPECT_FALSE(map.empty());
    purge_pending_mcp_programs(map, 300'001);
    EXPECT_TRUE(map.empty());
}

}  // namespace
}  // namespace yuvo

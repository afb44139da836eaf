/*
 * Checks how the service's runtime descriptor is found on disk, parsed and turned into request
 * addresses. The file tests point LOCALAPPDATA at a temporary folder and go through
 * read_runtime_descriptor, while the parse tests hand text straight to parse_runtime_descriptor.
 * Cases start from one valid record and change a part of it, so the error code that comes back can
 * be tied to that change. The last test walks the environment variables from which the folder is
 * derived.
 */
#include "main/daemon/runtime_descriptor.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "common/json.h"
#include "support/probes.h"
#include "unit/scoped_env.h"

namespace yuvo {
namespace {

namespace fs = std::filesystem;

// 32 characters is accepted, and the refusals below show that 31 is one too few.
const std::string kToken32(32, 't');

Json valid_descriptor() {
    return Json{{"schema", "yuvo.desktop.runtime.v1"},
                {"origin", "http://127.0.0.1:43137"},
                {"ipc_token", kToken32},
                {"instance_id", "desktopd-1"},
                {"pid", 4242},
                {"started_ms", 1700000000000ULL}};
}

// Takes the record by value, so calls can nest to change two keys at once, and a key that is
// absent, such as "extra", is added.
Json with(Json d, const std::string& key, Json value) {
    d[key] = std::move(value);
    return d;
}

class RuntimeDescriptorFile : public ::testing::Test {
  protected:
    // Creates the folder but not the file, so a test starts with the descriptor missing.
    void SetUp() override {
        env_.set("LOCALAPPDATA", dir_.path().string());
        fs::create_directories(folder());
    }
    fs::path folder() const { return dir_.path() / "YuvoAI" / "Desktop" / "runtime"; }
    fs::path file() const { return folder() / "runtime-v1.json"; }
    // The temporary stream closes at the end of the statement, so the whole text is in the file
    // before anything reads it.
    void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }

    test::ScopedEnv env_;
    test::TempDir dir_;
};

TEST_F(RuntimeDescriptorFile, ReadsAValidFileAndKeepsItsValuesAsWritten) {
    // The trailing slash passes the origin check and is kept; only daemon_address takes it off.
    write(with(valid_descriptor(), "origin", "http://127.0.0.1:43137/").dump());
    auto d = read_runtime_descriptor();
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->origin, "http://127.0.0.1:43137/");
    EXPECT_EQ(d->ipc_token, kToken32);
    EXPECT_EQ(d->instance_id, "desktopd-1");
    EXPECT_EQ(d->pid, 4242u);
    EXPECT_EQ(d->started_ms, 1700000000000ULL);
}

TEST_F(RuntimeDescriptorFile, TellsMissingFromInvalidPlaces) {
    EXPECT_EQ(read_runtime_descriptor().error(), "desktop_runtime_descriptor_missing");

    // A folder under the file's name means something is there, so the answer is invalid and no
    // longer missing. It has to be removed again before the link can take the same name.
    fs::create_directory(file());
    EXPECT_EQ(read_runtime_descriptor().error(), "desktop_runtime_descriptor_invalid");
    fs::remove(file());

    // A link is refused even when it leads to a valid descriptor.
    fs::path real = dir_.path() / "elsewhere.json";
    std::ofstream(real) << valid_descriptor().dump();
    fs::create_symlink(real, file());
    EXPECT_EQ(read_runtime_descriptor().error(), "desktop_runtime_descriptor_invalid");
}

// Only an ordinary file is read. A FIFO would block the read until some writer came (and
// the request or quit behind it), and a device may act when opened.
TEST_F(RuntimeDescriptorFile, AnythingButAnOrdinaryFileIsUnreadable) {
    const std::string path = file().string();
    for (const char* kind : {"socket", "fifo", "device"}) {
        SCOPED_TRACE(kind);
        // Clears what the previous round left under this name. In the first round there is
        // nothing, which remove reports as false and not as an error.
        fs::remove(file());
        int held = test_support::make_special_file(kind, path);
        // Making a device node needs a privilege that the user running the test may lack. Only
        // that kind with EPERM is skipped; any other failure stops the test below.
        if (held < 0 && errno == EPERM && std::string_view(kind) == "device") {
            std::cerr << "no right to make a device node: that case is left out\n";
            continue;
        }
        ASSERT_GE(held, 0) << std::strerror(errno);
        auto d = test_support::without_blocking_on(path, [] { return read_runtime_descriptor(); });
        EXPECT_EQ(d ? std::string("read") : d.error(), "desktop_runtime_descriptor_unreadable");
        // Zero passes the assertion above but is not taken for an open descriptor, so only
        // positive values are closed.
        if (held > 0) ::close(held);
    }
}

TEST(RuntimeDescriptorParse, AcceptsTheBoundaryValues) {
    // The numbers sit on their limits: pid goes up to 2^32 - 1 and started_ms up to 2^64 - 1. The
    // bare prefix "desktopd-" is enough for an instance id, and an unknown key is ignored.
    const Json cases[] = {
        valid_descriptor(),
        with(valid_descriptor(), "instance_id", "desktopd-"),
        with(valid_descriptor(), "extra", Json{{"any", "thing"}}),
        with(valid_descriptor(), "pid", 4294967295ULL),
        with(valid_descriptor(), "pid", 0),
        with(valid_descriptor(), "started_ms", 18446744073709551615ULL),
        with(valid_descriptor(), "origin", "http://127.0.0.1:43137/"),
        // Only scheme, host, port and path are looked at.
        with(valid_descriptor(), "origin", "http://127.0.0.1:43137/?q#f"),
    };
    for (const auto& c : cases) {
        auto d = parse_runtime_descriptor(c.dump());
        EXPECT_TRUE(d) << c.dump() << " -> " << d.error();
    }
    // JSON lets a name repeat: only the six keys of the record are held to once.
    const std::string body = valid_descriptor().dump();
    for (const char* extra : {R"("extra":1,"extra":2,)", R"("extra":{"pid":1,"pid":2},)",
                              R"("extra":[{"a":1,"a":2}],)"}) {
        std::string text = body;
        // Position 1 is just behind the opening brace, so the extra members come before the
        // record's own keys.
        text.insert(1, extra);
        auto d = parse_runtime_descriptor(text);
        EXPECT_TRUE(d) << text << " -> " << d.error();
        if (d) {
            // The nested pid values 1 and 2 belong to "extra" and must not reach the record.
            EXPECT_EQ(d->pid, 4242u);
        }
    }
}

TEST(RuntimeDescriptorParse, RefusesWhatBreaksTheRecord) {
    auto invalid_text = [](const std::string& text) {
        auto d = parse_runtime_descriptor(text);
        return d ? std::string("accepted") : d.error();
    };
    // Several cases lie one step past an accepted value: a token of 31 characters, a prefix
    // without its dash, and pid 4294967296, which no longer fits 32 bits. Numbers given as strings
    // are not converted.
    const std::string json_cases[] = {
        with(valid_descriptor(), "ipc_token", std::string(31, 't')).dump(),
        with(valid_descriptor(), "instance_id", "desktopd").dump(),
        with(valid_descriptor(), "instance_id", "Desktopd-1").dump(),
        with(valid_descriptor(), "schema", "yuvo.desktop.runtime.v2").dump(),
        with(valid_descriptor(), "pid", -1).dump(),
        with(valid_descriptor(), "pid", 4294967296ULL).dump(),
        with(valid_descriptor(), "pid", 1.5).dump(),
        with(valid_descriptor(), "pid", "4242").dump(),
        with(valid_descriptor(), "started_ms", "1700000000000").dump(),
        with(valid_descriptor(), "started_ms", -5).dump(),
        with(valid_descriptor(), "origin", 43137).dump(),
        with(valid_descriptor(), "ipc_token", nullptr).dump(),
        // A wrong schema wins over a wrong origin: the record is checked first.
        with(with(valid_descriptor(), "schema", "x"), "origin", "http://localhost:43137").dump(),
        "[]",
        "\"text\"",
    };
    for (const auto& text : json_cases)
        EXPECT_EQ(invalid_text(text), "desktop_runtime_descriptor_invalid") << text;

    // A key of the record that is absent is an error and gets no default.
    Json missing = valid_descriptor();
    missing.erase("started_ms");
    EXPECT_EQ(invalid_text(missing.dump()), "desktop_runtime_descriptor_invalid");

    std::string body = valid_descriptor().dump();
    // The second text repeats pid with the same value, 4242, so a repeat is refused even when both
    // values agree. The doubled "extra" in it would pass by itself.
    for (const char* first : {R"("pid":1,)", R"("pid":4242,"extra":1,"extra":1,)"}) {
        std::string twice = body;
        twice.insert(1, first);
        EXPECT_EQ(invalid_text(twice), "desktop_runtime_descriptor_invalid") << twice;
    }
    // A byte order mark in front and text behind the value are refused, while trailing white space
    // is allowed.
    EXPECT_EQ(invalid_text("\xEF\xBB\xBF" + body), "desktop_runtime_descriptor_invalid");
    EXPECT_EQ(invalid_text(body + " x"), "desktop_runtime_descriptor_invalid");
    EXPECT_EQ(invalid_text(body + " \n\t"), "accepted");
    std::string fraction = body;
    // The first "4242" in the text is the pid. Written as 4242.0 it is still a whole number, but
    // its floating-point form is refused.
    fraction.replace(fraction.find("4242"), 4, "4242.0");
    EXPECT_EQ(invalid_text(fraction), "desktop_runtime_descriptor_invalid");
}

// The rest of each record is valid, so it passes the record check and fails with the origin's own
// code. Scheme, host and port must match exactly: even localhost is refused, and so is a path
// other than "/".
TEST(RuntimeDescriptorParse, AdmitsOnlyTheServicesOrigin) {
    const char* denied[] = {
        "http://localhost:43137",    "https://127.0.0.1:43137", "http://127.0.0.1:43138",
        "http://127.0.0.1:43137/v1", "http://127.0.0.1",        "not a url",
        "http://127.0.0.2:43137",
    };
    for (const char* origin : denied) {
        auto d = parse_runtime_descriptor(with(valid_descriptor(), "origin", origin).dump());
        EXPECT_EQ(d ? "accepted" : d.error(), "desktop_daemon_origin_denied") << origin;
    }
}

TEST(RuntimeDescriptorAddress, DropsEveryTrailingSlashOfTheOrigin) {
    RuntimeDescriptor d;
    for (const char* origin :
         {"http://127.0.0.1:43137", "http://127.0.0.1:43137/", "http://127.0.0.1:43137///"}) {
        // Set directly and not through the parser, so this checks only how the address is joined:
        // "///" and "/v1/auth" must meet in a single slash.
        d.origin = origin;
        EXPECT_EQ(daemon_address(d, "/v1/auth"), "http://127.0.0.1:43137/v1/auth") << origin;
    }
}

TEST(RuntimeDir, FollowsLocalAppDataThenXdgDataHomeThenHome) {
    test::ScopedEnv env;
    env.set("LOCALAPPDATA", "/lad");
    env.set("XDG_DATA_HOME", "/xdg");
    env.set("HOME", "/home/u");
    EXPECT_EQ(*runtime_dir(), "/lad/YuvoAI/Desktop/runtime");
    // An empty variable counts as unset, so the next one in order decides.
    env.set("LOCALAPPDATA", "");
    EXPECT_EQ(*runtime_dir(), "/xdg/YuvoAI/Desktop/runtime");
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(*runtime_dir(), "/home/u/.local/share/YuvoAI/Desktop/runtime");
    // The byte 0xFF never occurs in UTF-8. With the two other variables out of the way HOME
    // decides, and a folder that is not valid text is an error.
    env.set("HOME", "/home/\xFF");
    EXPECT_EQ(runtime_dir().error(), "desktop_runtime_dir_unavailable");
    env.unset("LOCALAPPDATA");
    env.unset("HOME");
    EXPECT_EQ(runtime_dir().error(), "desktop_runtime_dir_unavailable");
    // The reader passes the folder's error on and does not report a missing descriptor.
    EXPECT_EQ(read_runtime_descriptor().error(), "desktop_runtime_dir_unavailable");
}

}  // namespace
}  // namespace yuvo

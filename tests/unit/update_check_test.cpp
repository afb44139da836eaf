// The update check against a loop-back HTTPS channel: what is staged, what is kept, and the
// code each failure answers. The seams of the test build point the check at the server,
// trust the throwaway authority and use a throwaway key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "main/update/check.h"
#include "main/update/package_download.h"
#include "scoped_env.h"
#include "shell_fixture.h"
#include "staged_update/staging.h"
#include "support/tls_test_server.h"
#include "support/update_fixtures.h"

namespace yuvo {
namespace {

namespace fs = std::filesystem;
using shell_test::Profile;
using shell_test::TestApp;
using shell_test::write_file;
using test_support::MinisignKey;
using test_support::TlsTestServer;

// The server answers manifests at this path alone, so a check that filled in another channel,
// system or running version would get a 404 and fail its test.
constexpr const char* kManifestPath = "/api/desktop/update/stable/linux/x86_64/0.2.85";

// The error code, or "ok" for an answer, so that a wrong success reads as a plain mismatch.
std::string code(const Result<Json>& r) {
    return r ? std::string("ok") : r.error();
}

// The channel goes into the JSON without escaping, so it has to be plain text without quotes.
std::string prefs_with_channel(const std::string& channel) {
    return R"({"schema":"yuvo.desktop.preferences.v1","onboarding_complete":false,)"
           R"("update_channel":")" +
           channel + R"(","language":"ru"})";
}

// 97 bytes, a valid semantic version newer than the running one.
const std::string kLongVersion = "0.2.86-" + std::string(90, 'a');

// Each test runs the real check against a local server. The check asks for the manifest, fetches
// the package it names, verifies it and puts it in the pending_update slot. Tests steer it by
// changing the members that the two routes read at each request, then look at the answer, the
// slot, the open files and the request counts.
class UpdateCheck : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { key_ = new MinisignKey; }
    static void TearDownTestSuite() { delete key_; }

    void SetUp() override {
#ifndef YUVO_TEST_HOOKS
        // The skip leaves SetUp and the test body does not run. Without the seams, the variables
        // set below would not lead the check to this server.
        GTEST_SKIP() << "the update seams exist in test builds only";
#endif
        // A temporary folder of its own lets a test find the staged file by its path and check
        // that nothing stays behind in the folder.
        env_.set("TMPDIR", tmp_.path().string());
        env_.set("YUVO_TEST_UPDATE_BASE_URL", server_.base());
        env_.set("YUVO_TEST_UPDATE_CA_FILE", test_support::test_certificates().ca_file());
        env_.set("YUVO_TEST_UPDATE_PUBLIC_KEY", key_->public_key());
        signature_ = key_->sign(package_, "version:0.2.86 channel:stable");
        // The handler reads the members when a request comes in, so a test can change the manifest
        // between two checks without touching the routes.
        server_.routes().Get(kManifestPath,
                             [this](const httplib::Request& req, httplib::Response& res) {
                                 // Counted before the status is looked at, so refused requests
                                 // count as well.
                                 ++manifests_;
                                 accept_ = req.get_header_value("Accept");
                                 if (manifest_status_ != 200) {
                                     res.status = manifest_status_;
                                     return;
                                 }
                                 res.set_content(manifest_body(), "application/json");
                             });
        server_.routes().Get("/package.tar.gz",
                             [this](const httplib::Request&, httplib::Response& res) {
                                 ++packages_;
                                 // The hook runs before the package is sent, so what it changes is
                                 // in place before the download can finish.
                                 if (on_package_) on_package_();
                                 res.set_content(package_, "application/octet-stream");
                             });
        // The routes are all in place before the server starts. Its address was needed earlier,
        // for the environment, and does not depend on the start.
        server_.start();
    }

    std::string manifest_body() {
        // An empty override means that the manifest is built from the current version_ and
        // signature_, so clearing it is enough to return to the normal answer.
        if (!manifest_override_.empty()) return manifest_override_;
        return Json{{"version", version_},
                    {"url", server_.base() + "/package.tar.gz"},
                    {"signature", signature_}}
            .dump();
    }
    // A staged file has no name in the folder, so it is looked for among the open descriptors of
    // this process, numbers 0 to 1023. The names come back without the folder and its slash, and
    // for a removed file they end in " (deleted)", which the kernel adds to the link.
    std::vector<std::string> staged_names() {
        std::vector<std::string> names;
        for (int fd = 0; fd < 1024; ++fd) {
            char buf[512];
            auto link = "/proc/self/fd/" + std::to_string(fd);
            ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
            // A number with no open file behind it makes readlink return -1.
            if (n <= 0) continue;
            std::string target(buf, static_cast<std::size_t>(n));
            if (target.starts_with(tmp_.path().string() + "/yuvoai-update-"))
                names.push_back(target.substr(tmp_.path().string().size() + 1));
        }
        return names;
    }
    bool staged() {
        return t_.state.pending_update.with([](auto& s) { return s.has_value(); }).value_or(false);
    }

    static MinisignKey* key_;
    Profile profile_;
    test::TempDir tmp_;
    test::ScopedEnv env_;
    TestApp t_;
    TlsTestServer server_;
    // That is 200,003 bytes, with an end that differs from the filler.
    const std::string package_ = std::string(200'000, 'p') + "end";
    std::string signature_;
    std::string version_ = "0.2.86";
    std::string manifest_override_;
    int manifest_status_ = 200;
    // The counters are atomic because the server's handlers raise them while the test thread reads
    // them.
    std::atomic<int> manifests_{0};
    std::atomic<int> packages_{0};
    std::string accept_;
    std::function<void()> on_package_;
};
MinisignKey* UpdateCheck::key_ = nullptr;

TEST_F(UpdateCheck, StagesOnceAndKeepsTheSamePackage) {
    auto first = check_for_update(*t_.app);
    ASSERT_TRUE(first) << first.error();
    // The whole text is compared, so an extra field in the answer would fail the test as well.
    EXPECT_EQ(first->dump(),
              R"({"candidate_version":"0.2.86","channel":"stable","configured":true,)"
              R"("current_version":"0.2.85","update_available":true})");
    EXPECT_EQ(accept_, "application/json");
    auto names = staged_names();
    ASSERT_EQ(names.size(), 1u);
    // The process id is part of the name.
    EXPECT_TRUE(names[0].starts_with("yuvoai-update-" + std::to_string(::getpid()) + "-"));
    EXPECT_TRUE(names[0].ends_with(" (deleted)"));
    // The name is gone while the descriptor keeps the content alive, so nothing is left to clean
    // up after a crash.
    EXPECT_TRUE(fs::is_empty(tmp_.path()));

    auto second = check_for_update(*t_.app);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->dump(), first->dump());
    // The second check reads the manifest again but finds the same candidate already staged, so it
    // does not download the package again. The unchanged name below shows that it is still the
    // first file.
    EXPECT_EQ(packages_.load(), 1);
    EXPECT_EQ(staged_names(), names);

    // A new signature for the same version replaces the file.
    signature_ = key_->sign(package_, "version:0.2.86 channel:stable other");
    ASSERT_TRUE(check_for_update(*t_.app));
    EXPECT_EQ(packages_.load(), 2);
    auto renamed = staged_names();
    ASSERT_EQ(renamed.size(), 1u);
    // The new file has another name, and the size of 1 above shows that the old descriptor was
    // closed.
    EXPECT_NE(renamed, names);

    // Failures of the check itself keep it.
    for (int status : {500, 404}) {
        manifest_status_ = status;
        EXPECT_EQ(code(check_for_update(*t_.app)), "desktop_update_check_failed");
    }
    manifest_status_ = 200;
    manifest_override_ = "{not json";
    EXPECT_EQ(code(check_for_update(*t_.app)), "desktop_update_check_failed");
    // Three failed checks later, the same file is still open: an unreadable answer says nothing
    // about the staged version, so it must not cost the user the download.
    EXPECT_EQ(staged_names(), renamed);

    // No newer version drops it.
    for (const char* older : {"0.2.85", "0.2.80"}) {
        manifest_override_.clear();
        version_ = older;
        ASSERT_TRUE(check_for_update(*t_.app));
    }
    version_ = "0.2.85";
    auto none = check_for_update(*t_.app);
    ASSERT_TRUE(none);
    // Without an update, the answer has no candidate_version at all, not an empty one.
    EXPECT_EQ(none->dump(), R"({"channel":"stable","configured":true,"current_version":"0.2.85",)"
                            R"("update_available":false})");
    EXPECT_TRUE(staged_names().empty());
    EXPECT_FALSE(staged());
}

TEST_F(UpdateCheck, RefusedDownloadsStageNothing) {
    MinisignKey other;
    // The two bad addresses are refused for their form and get the endpoint code. The other rows
    // get as far as the download or the signature. The missing package carries a valid signature,
    // so the failed download is what refuses it.
    struct Case {
        const char* what;
        std::string manifest;
        const char* error;
    } cases[] = {
        {"other key",
         Json{{"version", "0.2.86"},
              {"url", server_.base() + "/package.tar.gz"},
              {"signature", other.sign(package_, "version:0.2.86")}}
             .dump(),
         "desktop_update_download_or_signature_failed"},
        {"signed for 0.2.87",
         Json{{"version", "0.2.86"},
              {"url", server_.base() + "/package.tar.gz"},
              {"signature", key_->sign(package_, "version:0.2.87")}}
             .dump(),
         "desktop_update_download_or_signature_failed"},
        {"http",
         Json{{"version", "0.2.86"}, {"url", "http://127.0.0.1:1/p"}, {"signature", "s"}}.dump(),
         "desktop_update_endpoint_invalid"},
        {"user info",
         Json{{"version", "0.2.86"}, {"url", "https://u@127.0.0.1:1/p"}, {"signature", "s"}}.dump(),
         "desktop_update_endpoint_invalid"},
        {"missing package",
         Json{{"version", "0.2.86"},
              {"url", server_.base() + "/none"},
              {"signature", key_->sign(package_, "version:0.2.86 again")}}
             .dump(),
         "desktop_update_download_or_signature_failed"},
    };
    for (const auto& c : cases) {
        // This stages a good package first. An empty slot after the refusal then proves that the
        // old package was dropped, unlike after a failed manifest, where it is kept.
        ASSERT_TRUE(check_for_update(*t_.app)) << c.what;  // something staged beforehand
        manifest_override_ = c.manifest;
        EXPECT_EQ(code(check_for_update(*t_.app)), c.error) << c.what;
        EXPECT_FALSE(staged()) << c.what;
        EXPECT_TRUE(staged_names().empty()) << c.what;
        // The next round needs the normal manifest again for its first check.
        manifest_override_.clear();
    }
}

// The apply command refuses a version over 80 bytes: a check never offers one.
TEST_F(UpdateCheck, AVersionTooLongToApplyIsNeverOffered) {
    // The package exists and the signature fits this version, so the length of 97 bytes is what is
    // left to refuse it.
    manifest_override_ =
        Json{{"version", kLongVersion},
             {"url", server_.base() + "/package.tar.gz"},
             {"signature", key_->sign(package_, "version:" + kLongVersion + " channel:stable")}}
            .dump();
    EXPECT_EQ(code(check_for_update(*t_.app)), "desktop_update_check_failed");
    // The refusal comes from the manifest, before any package is fetched.
    EXPECT_EQ(packages_.load(), 0);
    EXPECT_FALSE(staged());
    EXPECT_TRUE(staged_names().empty());
}

TEST_F(UpdateCheck, ChannelErrorsAndASwitchDuringTheDownload) {
    write_file(t_.prefs_file(), prefs_with_channel("beta"));
    EXPECT_EQ(code(check_for_update(*t_.app)), "desktop_update_channel_invalid");
    // The channel is checked before the first request goes out.
    EXPECT_EQ(manifests_.load(), 0);

    write_file(t_.prefs_file(), prefs_with_channel("stable"));
    // The manifest was asked for on stable, and the preferences change while the package is on its
    // way. The channel is read again after the download, and the finished package is thrown away
    // because it belongs to the old one.
    on_package_ = [this] { write_file(t_.prefs_file(), prefs_with_channel("candidate")); };
    EXPECT_EQ(code(check_for_update(*t_.app)), "desktop_update_channel_changed");
    EXPECT_FALSE(staged());
    EXPECT_TRUE(staged_names().empty());

    t_.state.pending_update.poison_for_test();
    // The channel is stable again and the hook is removed, so the poisoned slot is the one thing
    // left that can fail.
    write_file(t_.prefs_file(), prefs_with_channel("stable"));
    on_package_ = nullptr;
    EXPECT_EQ(code(check_for_update(*t_.app)), "desktop_update_state_poisoned");
}

TEST_F(UpdateCheck, ServerDownIsACheckFailure) {
    ASSERT_TRUE(check_for_update(*t_.app));
    server_.stop();
    EXPECT_EQ(code(check_for_update(*t_.app)), "desktop_update_check_failed");
    // A server that cannot be reached is treated like a bad manifest: the package staged before
    // stays ready to install.
    EXPECT_TRUE(staged());
    EXPECT_EQ(staged_names().size(), 1u);
}

// These tests call download_package directly, with a record and settings filled in by hand, so no
// manifest, preferences or slot take part. The signature is valid for body_, which leaves the
// transfer itself as the cause of a refusal.
class PackageDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_.public_key = key_.public_key();
        settings_.extra_ca_file = test_support::test_certificates().ca_file();
        record_.version = "0.2.86";
        // Short enough to end a stalled transfer quickly, and far below the 10 seconds that the
        // test allows for each refusal.
        record_.download_limit = std::chrono::milliseconds(1500);
        record_.signature = key_.sign(body_, "version:0.2.86");
    }
    MinisignKey key_;
    TlsTestServer server_;
    UpdateSettings settings_;
    UpdateRecord record_;
    const std::string body_ = std::string(100'000, 'b');
};

TEST_F(PackageDownload, LimitsOfTimeAndSize) {
    const std::size_t half = body_.size() / 2;
    server_.routes().Get("/ok", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(body_, "application/octet-stream");
    });
    server_.routes().Get("/redirect", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server_.base() + "/ok");
    });
    server_.routes().Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://127.0.0.1:1/ok");
    });
    server_.routes().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
        // The answer announces 600 MiB but makes them in chunks of 4096 bytes on demand, so the
        // server never holds the whole body.
        res.set_content_provider(600ull * 1024 * 1024, "application/octet-stream",
                                 [](size_t, size_t, httplib::DataSink& sink) {
                                     std::string chunk(4096, 'x');
                                     return sink.write(chunk.data(), chunk.size());
                                 });
    });
    server_.routes().Get("/cut", [this, half](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body_.size(), "application/octet-stream",
                                 [this, half](size_t offset, size_t, httplib::DataSink& sink) {
                                     // The header promises 100,000 bytes, but after 50,000 the
                                     // provider returns false and the transfer breaks off. A short
                                     // body must not pass as a complete one.
                                     if (offset >= half) return false;
                                     return sink.write(body_.data(), half);
                                 });
    });
    server_.routes().Get("/stall", [this, half](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body_.size(), "application/octet-stream",
                                 [this, half](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset >= half) {
                                         // The server goes silent for 20 seconds after the first
                                         // half, with the connection still open, so the client's
                                         // own time limit has to end the wait.
                                         server_.stall(std::chrono::seconds(20));
                                         return false;
                                     }
                                     return sink.write(body_.data(), half);
                                 });
    });
    server_.start();

    // A redirect is followed as long as it stays on https; "/to-http" below is the opposite case.
    for (const char* path : {"/ok", "/redirect"}) {
        record_.url = server_.base() + path;
        auto got = download_package(record_, settings_);
        ASSERT_TRUE(got) << path << " " << got.error();
        EXPECT_EQ(*got, body_);
    }
    record_.url = server_.base() + "/ok";
    // The cap is 99,999 bytes for a body of 100,000, one byte too few.
    EXPECT_FALSE(download_package(record_, settings_, body_.size() - 1)) << "longer than the cap";

    for (const char* path : {"/to-http", "/huge", "/cut", "/stall", "/missing"}) {
        record_.url = server_.base() + path;
        auto start = std::chrono::steady_clock::now();
        auto got = download_package(record_, settings_);
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error(), "desktop_update_download_or_signature_failed") << path;
        // The stalled server would hold the connection for 20 seconds, so finishing within 10
        // shows that the client gave up by itself.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << path;
    }

    // Without the test authority the server is not trusted.
    settings_.extra_ca_file.reset();
    record_.url = server_.base() + "/ok";
    EXPECT_FALSE(download_package(record_, settings_));
}

}  // namespace
}  // namespace yuvo

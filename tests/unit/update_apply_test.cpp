// Applying a staged update: which refusals leave everything as it was, and that a failed or
// vanished installation gives the quit back.
#include <gtest/gtest.h>

#include <stdexcept>

#include "main/update/apply.h"
#include "shell_fixture.h"
#include "support/probes.h"

namespace yuvo {
namespace {

using shell_test::Profile;
using shell_test::TestApp;
using shell_test::write_file;
using test_support::StagedProbe;

// Tests change install_ alone; the step handed to apply_staged_update is a wrapper that counts the
// call, keeps the relaunch flag and then runs install_. The two checks inside the wrapper pin an
// order: when the install starts, the quit flag is already set and the update has already left the
// slot.
class Apply : public ::testing::Test {
  protected:
    void stage(const std::string& channel = "stable") {
        (void)t_.state.pending_update.with([&](std::optional<StagedUpdate>& slot) {
            slot = probe_.make(channel);
            return true;
        });
    }
    bool staged() {
        // A with() that yields no value reads as nothing staged.
        return t_.state.pending_update.with([](auto& s) { return s.has_value(); }).value_or(false);
    }
    Result<Json> apply(const std::string& version) {
        return apply_staged_update(*t_.app, version, [this](App&, StagedUpdate u, bool relaunch) {
            ++installs_;
            relaunch_ = relaunch;
            EXPECT_TRUE(t_.state.exit_requested.load());
            EXPECT_FALSE(staged());
            return install_(std::move(u));
        });
    }

    Profile profile_;
    TestApp t_;
    StagedProbe probe_;
    int installs_ = 0;
    bool relaunch_ = false;
    // The default fails, so a refusal test that reached the install by mistake would get a code
    // that none of its cases expects.
    std::function<Result<void>(StagedUpdate)> install_ = [](StagedUpdate) -> Result<void> {
        return fail("desktop_update_install_failed");
    };
};

TEST_F(Apply, RefusalsBeforeTheInstallChangeNothing) {
    // Nothing is staged yet, so even a well-formed version has nothing to match.
    EXPECT_EQ(apply("0.2.86").error(), "desktop_update_not_checked");
    stage();
    // The length limit lies between the two long strings: 81 bytes are invalid, while 80 pass that
    // check and fail later, because they differ from the staged version.
    struct Case {
        std::string version;
        const char* error;
    } cases[] = {
        {"", "desktop_update_version_invalid"},
        {std::string(81, '9'), "desktop_update_version_invalid"},
        {std::string(80, '9'), "desktop_update_candidate_changed"},
        {"0.2.87", "desktop_update_candidate_changed"},
    };
    for (const auto& c : cases) EXPECT_EQ(apply(c.version).error(), c.error) << c.version.size();

    // A channel changed behind the client's back.
    write_file(t_.prefs_file(),
               R"({"schema":"yuvo.desktop.preferences.v1","onboarding_complete":false,)"
               R"("update_channel":"candidate","language":"ru"})");
    // The version matches the staged one here; the refusal comes from the update being staged for
    // stable while the preferences now say candidate.
    EXPECT_EQ(apply("0.2.86").error(), "desktop_update_candidate_changed");
    write_file(t_.prefs_file(), "{broken");
    EXPECT_TRUE(apply("0.2.86").error().starts_with("desktop_preferences_"));
    // With the broken file gone, the next refusal can come from the quit flag alone.
    std::filesystem::remove(t_.prefs_file());

    // A quit under way.
    t_.state.exit_requested.store(true);
    EXPECT_EQ(apply("0.2.86").error(), "desktop_update_busy");
    // A refused apply must not clear a quit that it did not start.
    EXPECT_TRUE(t_.state.exit_requested.load());
    t_.state.exit_requested.store(false);

    EXPECT_EQ(installs_, 0);
    EXPECT_TRUE(staged());
    EXPECT_FALSE(probe_.dropped());

    // Poisoning comes last, after the checks that still have to read the slot.
    t_.state.pending_update.poison_for_test();
    EXPECT_EQ(apply("0.2.86").error(), "desktop_update_state_poisoned");
}

TEST_F(Apply, AFailedInstallConsumesTheUpdateAndGivesTheQuitBack) {
    struct Case {
        const char* what;
        std::function<Result<void>(StagedUpdate)> install;
        const char* error;
    } cases[] = {
        {"install failed",
         [](StagedUpdate) -> Result<void> { return fail("desktop_update_cache_failed"); },
         "desktop_update_cache_failed"},
        {"install threw", [](StagedUpdate) -> Result<void> { throw std::runtime_error("x"); },
         "desktop_update_install_failed"},
        // The real step never returns after success; one that does has not ended the process.
        {"install claimed success", [](StagedUpdate) -> Result<void> { return {}; },
         "desktop_update_install_failed"},
    };
    for (auto& c : cases) {
        // Each case stages afresh, because the case before it used up its update.
        stage();
        install_ = c.install;
        EXPECT_EQ(apply("0.2.86").error(), c.error) << c.what;
        EXPECT_TRUE(relaunch_) << c.what;
        EXPECT_FALSE(t_.state.exit_requested.load()) << c.what;
        EXPECT_FALSE(staged()) << c.what;
        EXPECT_TRUE(probe_.dropped()) << c.what;
        // A second apply needs a new check first. It also stops short of the install, which is why
        // three cases leave the count at 3 and not at 6.
        EXPECT_EQ(apply("0.2.86").error(), "desktop_update_not_checked") << c.what;
    }
    EXPECT_EQ(installs_, 3);
}

}  // namespace
}  // namespace yuvo

// A command body on a worker shows a dialog on the main loop and waits for it; every way the
// answer can fail to come ends the wait as a dismissal instead of a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "app_fixture.h"
#include "main/native_dialog.h"

namespace yuvo {
namespace {

using namespace std::chrono_literals;

host::DialogSpec save_spec() {
    host::DialogSpec spec;
    spec.kind = host::DialogKind::SaveFile;
    spec.title = "Save file";
    spec.default_name = "a.txt";
    spec.parent_label = "";
    return spec;
}

struct Waiting {
    testing::AppFixture& f;
    std::future<host::DialogAnswer> answer;

    explicit Waiting(testing::AppFixture& fixture)
        : f(fixture), answer(std::async(std::launch::async, [&fixture] {
              return wait_for_dialog(fixture.app, save_spec());
          })) {}

    // Runs the loop until the worker's request to open has arrived and run.
    void until_open() {
        for (int i = 0; i < 5000 && f.host.dialogs.empty(); ++i) {
            if (f.host.drain() == 0) std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(f.host.dialogs.size(), 1u);
    }
    host::DialogAnswer result() {
        while (answer.wait_for(1ms) != std::future_status::ready) f.host.drain();
        return answer.get();
    }
};

TEST(WaitForDialog, TheWorkerGetsTheEntriesTheUserChoseOrNothingWhenDismissed) {
    testing::AppFixture f;
    f.host.dialog_answers.push_back(
        std::vector<host::DialogEntry>{{"/tmp/a b.txt", true, {}}, {"", false, "sftp://h/x"}});
    f.host.dialog_answers.push_back(std::nullopt);

    auto chosen = Waiting(f).result();
    ASSERT_TRUE(chosen);
    ASSERT_EQ(chosen->size(), 2u);
    EXPECT_EQ((*chosen)[0].path, "/tmp/a b.txt");
    EXPECT_FALSE((*chosen)[1].local);
    EXPECT_EQ((*chosen)[1].uri, "sftp://h/x");
    EXPECT_FALSE(Waiting(f).result());

    // The dialog request reached the host as given, on the main thread.
    ASSERT_EQ(f.host.dialogs.size(), 2u);
    EXPECT_EQ(f.host.dialogs[0].spec.kind, host::DialogKind::SaveFile);
    EXPECT_EQ(f.host.dialogs[0].spec.title, "Save file");
    EXPECT_EQ(f.host.dialogs[0].spec.default_name, "a.txt");
}

TEST(WaitForDialog, AnOpenDialogAnsweredLaterEndsTheWait) {
    testing::AppFixture f;
    Waiting w(f);
    w.until_open();
    EXPECT_EQ(w.answer.wait_for(20ms), std::future_status::timeout);
    ASSERT_TRUE(f.host.answer_dialog(host::local_entries({"/x.patch"})));
    auto chosen = w.result();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->at(0).path, "/x.patch");
}

TEST(WaitForDialog, ARequestTheLoopDropsEndsAsDismissed) {
    testing::AppFixture f;
    f.host.dialog_answers.push_back(host::local_entries({"/never"}));
    Waiting w(f);
    for (int i = 0; i < 5000 && f.host.pending() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(f.host.pending(), 1u);
    f.host.shut_down();  // the closure that would open the dialog never runs
    ASSERT_EQ(w.answer.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(w.answer.get());
    EXPECT_TRUE(f.host.dialogs.empty());
}

TEST(WaitForDialog, ADialogDestroyedWithoutAnAnswerEndsAsDismissed) {
    testing::AppFixture f;
    Waiting w(f);
    w.until_open();
    f.host.shut_down();  // the host drops the open dialog's callback uncalled
    ASSERT_EQ(w.answer.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(w.answer.get());
}

TEST(WaitForDialog, TheMainThreadIsRefusedRatherThanBlocked) {
    testing::AppFixture f;
    EXPECT_THROW((void)wait_for_dialog(f.app, save_spec()), std::logic_error);
    EXPECT_TRUE(f.host.dialogs.empty());
}

}  // namespace
}  // namespace yuvo

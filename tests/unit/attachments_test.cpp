// The attachment commands on the test host: dialogs scripted and recorded, files real, the
// pending map inspected directly. Requests would go to a sidecar that does not exist here, so
// a connection code ("desktop_daemon_...") shows that every check before the request passed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "common/clock.h"
#include "main/chat/attachments.h"
#include "scoped_env.h"

namespace yuvo {
namespace {

namespace fs = std::filesystem;
using host::DialogEntry;

// What an answer that went as far as the (absent) local service reads as.
std::string reached_service(const std::string& answer) {
    // Other answers pass through unchanged, so a failed comparison shows the real code that came
    // back.
    return answer.starts_with("desktop_daemon_") ? "reached the service" : answer;
}

// Puts success and failure into one string, so a test can compare an answer with either its JSON
// text or its error code.
std::string text_of(const Result<Json>& r) {
    return r ? r->dump() : r.error();
}

// Drives the commands through the application fixture with real files in a temporary folder. pick
// scripts the dialog's answer and then calls the command, while hold writes straight into the
// pending map, which lets a test choose the age and chat of a selection without a dialog.
class Attachments : public ::testing::Test {
  protected:
    testing::AppFixture f;
    test::TempDir dir;

    std::string file(const std::string& name, std::size_t size) {
        const fs::path p = dir.path() / name;
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
        return p.string();
    }
    // A file of `size` bytes that takes no room on the disk.
    std::string sparse(const std::string& name, off_t size) {
        const fs::path p = dir.path() / name;
        int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        // Extending an empty file by truncation sets its size without writing data, so a 512 MiB
        // file costs next to nothing.
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return p.string();
    }
    Result<Json> pick(std::vector<DialogEntry> entries, const std::string& chat = "c1") {
        // The answer has to be queued before the call, because the command opens the dialog while
        // the call is running.
        f.host.dialog_answers.push_back(std::move(entries));
        return f.call("desktop_pick_chat_attachments", {{"chatId", chat}});
    }
    Result<Json> pick_paths(const std::vector<std::string>& paths) {
        return pick(host::local_entries(paths));
    }
    std::size_t held() {
        return *f.state.pending_attachments.with([](PendingAttachmentMap& m) { return m.size(); });
    }
    void hold(const std::string& id, const std::string& chat, std::uint64_t picked_ms) {
        (void)f.state.pending_attachments.with([&](PendingAttachmentMap& m) {
            // The path need not exist: tests that use hold look at ids, chats and ages, or stop at
            // the request to the service.
            m[id] = PendingAttachment{chat, "/tmp/x.txt", "x.txt", 1, picked_ms};
            return true;
        });
    }
};

TEST_F(Attachments, AnInvalidChatIdOpensNoDialog) {
    EXPECT_EQ(text_of(f.call("desktop_pick_chat_attachments", {{"chatId", "a b"}})),
              "desktop_chat_id_invalid");
    // The id is checked before the dialog opens, so the user is not asked to choose files for a
    // call that must fail.
    EXPECT_TRUE(f.host.dialogs.empty());
}

TEST_F(Attachments, TheDialogIsTitledAndADismissalChangesNothing) {
    hold("pick-old", "c1", unix_time_ms() - 2000000);  // expired: a purge would drop it
    f.host.dialog_answers.push_back(std::nullopt);
    EXPECT_EQ(text_of(f.call("desktop_pick_chat_attachments", {{"chatId", "c1"}})),
              R"({"cancelled":true,"items":[],"ok":true})");
    // The expired entry is still there, which shows that a dismissed dialog returns before any
    // purge of the map.
    EXPECT_EQ(held(), 1u);
    ASSERT_EQ(f.host.dialogs.size(), 1u);
    const auto& spec = f.host.dialogs[0].spec;
    EXPECT_EQ(spec.kind, host::DialogKind::OpenFiles);
    EXPECT_EQ(spec.title, "Прикрепить файлы к сообщению");
    EXPECT_TRUE(spec.parent_label.empty());  // no owner window
    EXPECT_TRUE(spec.filter_patterns.empty());
    EXPECT_TRUE(spec.default_name.empty());
}

// The limit of 16 applies to the batch as a whole: with 17 files none is stored, not even the
// first 16. Removing one path makes the same list acceptable.
TEST_F(Attachments, SixteenFilesAreExaminedSeventeenAreRefusedWhole) {
    std::vector<std::string> paths;
    for (int i = 0; i < 17; ++i) paths.push_back(file("f" + std::to_string(i) + ".txt", 3));
    EXPECT_EQ(text_of(pick_paths(paths)), "desktop_chat_attachment_batch_too_large");
    EXPECT_EQ(held(), 0u);
    paths.pop_back();
    auto picked = pick_paths(paths);
    ASSERT_TRUE(picked) << picked.error();
    ASSERT_EQ((*picked)["items"].size(), 16u);
    for (const auto& item : (*picked)["items"]) EXPECT_EQ(item["state"], "selected");
    EXPECT_EQ(held(), 16u);
}

TEST_F(Attachments, EachPickedEntryGetsItsItemInTheDialogsOrder) {
    // 536870912 is 512 × 1024 × 1024, the largest size accepted; the next file is one byte larger
    // and must be refused.
    const std::string exact = sparse("exact.bin", 536870912);
    const std::string over = sparse("over.bin", 536870913);
    const std::string empty = file("empty.txt", 0);
    const std::string folder = (dir.path() / "folder").string();
    fs::create_directory(folder);
    const std::string target = file("target.txt", 5);
    const std::string link = (dir.path() / "link.txt").string();
    // The link points to a good regular file, so its refusal is due to being a link and not to its
    // target.
    fs::create_symlink(target, link);
    const std::string gone = file("gone.txt", 5);
    // The byte 0xFF cannot occur in UTF-8, so the name cannot be shown as it is; the item is
    // expected to carry the name file instead.
    const std::string bad_name = file("bad\xFFname.txt", 5);
    // Present in the working folder, but relative: not what the user chose.
    const std::string relative = fs::relative(target, fs::current_path()).string();

    // The order here fixes the order of the items checked below. A bad entry yields an item with
    // an error and does not stop the entries after it, unlike an entry without a local path, which
    // refuses the whole batch.
    f.host.dialog_answers.push_back(host::local_entries(
        {exact, over, empty, folder, link, relative, gone, bad_name, "relative.txt"}));
    fs::remove(gone);  // between the dialog and the check
    auto picked = f.call("desktop_pick_chat_attachments", {{"chatId", "c1"}});
    ASSERT_TRUE(picked) << picked.error();
    const Json& items = (*picked)["items"];
    ASSERT_EQ(items.size(), 9u);

    EXPECT_EQ(items[0]["state"], "selected");
    EXPECT_EQ(items[0]["size"], 536870912);
    EXPECT_EQ(items[0]["name"], "exact.bin");
    // These are items 1 to 8. Item 0 is checked field by field because its selection id is new on
    // each run. A size appears just for the two files refused for their size.
    const std::string shown[] = {
        R"({"error":"Файл больше 512 MiB","name":"over.bin","ok":false,"size":536870913})",
        R"({"error":"Пустой файл","name":"empty.txt","ok":false,"size":0})",
        R"({"error":"Недопустимый файл","name":"folder","ok":false})",
        R"({"error":"Недопустимый файл","name":"link.txt","ok":false})",
        R"({"error":"Недопустимый файл","name":"target.txt","ok":false})",
        R"({"error":"Файл недоступен","name":"gone.txt","ok":false})",
        R"({"error":"Недопустимый файл","name":"file","ok":false})",
        R"({"error":"Недопустимый файл","name":"relative.txt","ok":false})",
    };
    for (std::size_t i = 0; i < std::size(shown); ++i) EXPECT_EQ(items[i + 1].dump(), shown[i]);
    EXPECT_EQ((*picked)["cancelled"], false);

    // Only the accepted file is held, as picked.
    ASSERT_EQ(held(), 1u);
    (void)f.state.pending_attachments.with([&](PendingAttachmentMap& m) {
        // Taking the first entry relies on the check above that exactly one is held.
        const auto& [id, entry] = *m.begin();
        EXPECT_EQ(id, items[0]["selection_id"]);
        // Selection ids contain the process id, so the expected prefix is built at run time.
        EXPECT_TRUE(id.starts_with("pick-" + std::to_string(::getpid()) + "-"));
        EXPECT_EQ(entry.chat_id, "c1");
        EXPECT_EQ(entry.path, exact);
        EXPECT_EQ(entry.size, 536870912u);
        return true;
    });
}

TEST_F(Attachments, AnEntryWithoutALocalPathRefusesTheBatchAndStoresNothing) {
    hold("pick-kept", "c1", unix_time_ms());
    const std::string a = file("a.txt", 1), b = file("b.txt", 2);
    // Two good files come before the one that has just a remote address. Neither may be stored, so
    // the batch must be checked for local paths before anything is added to the map.
    auto r = pick({{a, true, {}}, {b, true, {}}, {"", false, "sftp://host/c.txt"}});
    EXPECT_EQ(text_of(r), "desktop_attachment_path_invalid");
    // The one entry left is the selection held before the call, which the refusal does not touch.
    EXPECT_EQ(held(), 1u);
}

TEST_F(Attachments, APoisonedMapRefusesEveryCommandThatTakesIt) {
    f.state.pending_attachments.poison_for_test();
    const std::string a = file("a.txt", 1);
    // The ids in these three calls are well formed, so the calls get past the id checks and fail
    // at the map itself.
    EXPECT_EQ(text_of(pick_paths({a})), "desktop_attachment_state_poisoned");
    EXPECT_EQ(text_of(f.call("desktop_upload_chat_attachment",
                             {{"chatId", "c1"}, {"selectionId", "pick-1"}})),
              "desktop_attachment_state_poisoned");
    EXPECT_EQ(text_of(f.call("desktop_discard_chat_attachment", {{"selectionId", "pick-1"}})),
              "desktop_attachment_state_poisoned");
}

TEST(PurgePendingAttachments, ExpiryAndCapOnAGivenClock) {
    auto entry = [](std::uint64_t ms) { return PendingAttachment{"c", "/p", "p", 1, ms}; };
    const std::uint64_t now = 10000000;
    PendingAttachmentMap map;
    // The limit is 900000 ms, or 15 minutes, and is inclusive: an entry of exactly that age stays,
    // and one a millisecond older goes.
    map["exact"] = entry(now - 900000);
    map["older"] = entry(now - 900001);
    purge_pending_attachments(map, now);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.count("exact"));

    // A clock below 900,000 ms (one before 1970 reads as 0) expires nothing.
    PendingAttachmentMap early;
    early["zero"] = entry(0);
    early["some"] = entry(500);
    purge_pending_attachments(early, 899999);
    // At clock 0 the entry stamped 500 lies in the future. The times are unsigned, so a plain 0 -
    // 500 would wrap to a huge age and drop it; the purge must keep it.
    purge_pending_attachments(early, 0);
    EXPECT_EQ(early.size(), 2u);

    // The cap keeps the 64 newest, clock or not.
    PendingAttachmentMap full;
    // 81 entries stamped 1000 to 1080 are 17 over the cap, so s0 to s16 must go and s17 is the
    // oldest to stay. Clock 0 expires none of them, which leaves the cap as the sole reason for
    // removal.
    for (std::uint64_t i = 0; i < 81; ++i) full["s" + std::to_string(i)] = entry(1000 + i);
    purge_pending_attachments(full, 0);
    ASSERT_EQ(full.size(), 64u);
    for (std::uint64_t i = 0; i < 17; ++i) EXPECT_FALSE(full.count("s" + std::to_string(i))) << i;
    EXPECT_TRUE(full.count("s17"));
    EXPECT_TRUE(full.count("s80"));
}

TEST_F(Attachments, APickMayHoldEightyUntilTheNextUploadPurges) {
    const std::uint64_t now = unix_time_ms();
    // The stamps run from 1000 to 937 ms before now, so these are all older than the files picked
    // next and none has expired.
    for (int i = 0; i < 64; ++i) hold("pick-held-" + std::to_string(i), "c1", now - 1000 + i);
    std::vector<std::string> paths;
    for (int i = 0; i < 16; ++i) paths.push_back(file("n" + std::to_string(i) + ".txt", 1));
    ASSERT_TRUE(pick_paths(paths));
    // 64 held and 16 picked make 80: a pick does not apply the cap to what it has just added.
    EXPECT_EQ(held(), 80u);
    // The selection is unknown, yet the call still purges the map before it answers, which brings
    // 80 down to 64.
    EXPECT_EQ(text_of(f.call("desktop_upload_chat_attachment",
                             {{"chatId", "c1"}, {"selectionId", "pick-unknown"}})),
              "desktop_attachment_selection_expired");
    EXPECT_EQ(held(), 64u);
    // The 16 oldest went: the held ones, not the new picks.
    (void)f.state.pending_attachments.with([](PendingAttachmentMap& m) {
        for (int i = 0; i < 16; ++i) EXPECT_FALSE(m.count("pick-held-" + std::to_string(i)));
        return true;
    });
}

TEST_F(Attachments, UploadChecksIdsThenTheSelectionAndItsChat) {
    // This entry is 905001 ms old, beyond the limit of 900000.
    hold("pick-expired", "c1", unix_time_ms() - 900001 - 5000);
    hold("pick-mine", "c1", unix_time_ms());
    auto upload = [&](const std::string& chat, const std::string& selection) {
        return text_of(f.call("desktop_upload_chat_attachment",
                              {{"chatId", chat}, {"selectionId", selection}}));
    };
    // Both ids are wrong here, and the answer names the chat, so the chat id is checked first.
    EXPECT_EQ(upload("a b", ""), "desktop_chat_id_invalid");
    EXPECT_EQ(upload("c1", ""), "desktop_attachment_selection_invalid");
    EXPECT_EQ(upload("c1", "a b"), "desktop_attachment_selection_invalid");
    // An id that was never held and one that has expired get the same answer, as the expired one
    // is purged before the lookup.
    EXPECT_EQ(upload("c1", "pick-never"), "desktop_attachment_selection_expired");
    EXPECT_EQ(upload("c1", "pick-expired"), "desktop_attachment_selection_expired");
    // The selection belongs to c1. The refusal must not consume it, since the upload to the right
    // chat below still needs it.
    EXPECT_EQ(upload("c2", "pick-mine"), "desktop_attachment_chat_mismatch");
    // The mismatch left it in place; its own chat gets as far as the request.
    EXPECT_EQ(reached_service(upload("c1", "pick-mine")), "reached the service");
    EXPECT_EQ(held(), 1u);  // a failed request keeps the selection for a retry
}

TEST_F(Attachments, DiscardRemovesWhatIsHeldAndSaysSo) {
    hold("pick-a", "c1", unix_time_ms());
    auto discard = [&](const std::string& id) {
        return text_of(f.call("desktop_discard_chat_attachment", {{"selectionId", id}}));
    };
    EXPECT_EQ(discard(""), "desktop_attachment_selection_invalid");
    EXPECT_EQ(discard("a b"), "desktop_attachment_selection_invalid");
    EXPECT_EQ(discard("pick-a"), R"({"ok":true,"removed":true})");
    // Discarding again is not an error; just the removed flag tells that nothing was there.
    EXPECT_EQ(discard("pick-a"), R"({"ok":true,"removed":false})");
}

TEST_F(Attachments, ClipboardReadsNothingAndOversizedPastesAreNotSent) {
    EXPECT_EQ(text_of(f.call("desktop_read_clipboard_image")), R"({"data_url":null})");
    auto paste = [&](const std::string& chat, std::size_t size) {
        return text_of(f.call("desktop_upload_clipboard_attachment",
                              {{"chatId", chat}, {"dataUrl", std::string(size, 'A')}}));
    };
    EXPECT_EQ(paste("a b", 1), "desktop_chat_id_invalid");
    // The limit applies to the length of the data URL text: 22369700 characters go on to the
    // request, and one more is refused before it.
    EXPECT_EQ(paste("c1", 22369701), "desktop_attachment_too_large");
    EXPECT_EQ(reached_service(paste("c1", 22369700)), "reached the service");
}

}  // namespace
}  // namespace yuvo

// The save dialogs of artifacts and reverse patches on the test host, and the reverse-patch
// file itself on a real folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app_fixture.h"
#include "main/chat/artifacts.h"
#include "main/settings/preferences.h"
#include "main/work/undo_patch.h"
#include "scoped_env.h"

namespace yuvo {
namespace {

namespace fs = std::filesystem;

// Gives the answer or the error code as one string, so a test can compare either with the same
// check.
std::string text_of(const Result<Json>& r) {
    return r ? r->dump() : r.error();
}

TEST(SaveName, SanitisedThenTrimmed) {
    // Slashes, backslashes, line breaks and NUL each become an underscore, then blanks at both
    // ends go. The length 11 is given because the literal contains a NUL, at which it would
    // otherwise be cut off.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("a/b\\c\nd\re\0f", 11), "a_b_c_d_e_f"},
        {"   ", ""},
        {" x.txt ", "x.txt"},
        {"\xE3\x80\x80отчёт.pdf\xC2\xA0", "отчёт.pdf"},  // Unicode blanks go too
        {"..", ".."},                                    // no folder in it either way
        {"\xE2\x80\x8B.txt", "\xE2\x80\x8B.txt"},        // U+200B is not white space
    };
    for (const auto& [suggested, shown] : cases) EXPECT_EQ(default_save_name(suggested), shown);
    // Sanitising alone does not trim: of these four bytes the slash and the NUL are replaced and
    // both spaces stay.
    EXPECT_EQ(sanitize_file_name(std::string(" /\0 ", 4)), std::string(" __ "));
}

TEST(PatchTarget, AbsoluteWithTheExactExtension) {
    // The extension is compared with its case. A name such as ".patch" is all stem and has no
    // extension, while "..patch" has the stem "." in front of one.
    const std::pair<const char*, bool> cases[] = {
        {"/tmp/x.patch", true},      {"/tmp/a.b.patch", true}, {"/tmp/..patch", true},
        {"/tmp/x.PATCH", false},     {"/tmp/x.diff", false},   {"/tmp/.patch", false},
        {"x.patch", false},          {"tmp/x.patch", false},   {"/tmp/x.patch/", false},
        {"/tmp/x.patch.txt", false}, {"/tmp/xpatch", false},   {"/tmp.patch/x", false},
    };
    for (const auto& [path, ok] : cases) EXPECT_EQ(is_patch_target(path), ok) << path;
}

class PatchFile : public ::testing::Test {
  protected:
    test::TempDir dir;
    // Only builds the path; nothing is created.
    fs::path at(const char* name) { return dir.path() / name; }
};

TEST_F(PatchFile, WrittenByteForByteAsANewFile) {
    // Mixed line ends, two-byte characters and the missing last line end must all reach the file
    // unchanged.
    const std::string text = "--- a/x\r\n+++ b/x\r\n-ё\r\n+é";  // no line end added
    ASSERT_TRUE(save_patch_file(at("r.patch"), text, &write_and_flush));
    EXPECT_EQ(test::read_bytes(at("r.patch")), text);
    struct stat st {};
    ASSERT_EQ(::stat(at("r.patch").c_str(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 for a moment and put back at
    // once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The file gets ordinary permissions, not private ones: with a mask of 022 this is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(PatchFile, AnExistingFileIsNeverReplaced) {
    std::ofstream(at("old.patch")) << "keep";
    auto saved = save_patch_file(at("old.patch"), "new", &write_and_flush);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "desktop_undo_save_failed");
    EXPECT_EQ(test::read_bytes(at("old.patch")), "keep");
    // A missing parent folder is an error too; it is not created on the way.
    EXPECT_FALSE(save_patch_file(at("missing/x.patch"), "new", &write_and_flush));
}

TEST_F(PatchFile, AFailedWriteLeavesNoHalfFileBehind) {
    // Writes half, then fails, as a full disk or a failed flush would.
    auto half = [](int fd, std::string_view bytes) {
        // The writer receives a descriptor of the file already created, so 8 of the 16 bytes are
        // written when it reports failure. The half file must then be removed by save_patch_file.
        EXPECT_GT(::write(fd, bytes.data(), bytes.size() / 2), 0);
        return false;
    };
    auto saved = save_patch_file(at("half.patch"), "--- a/x\n+++ b/x\n", half);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "desktop_undo_save_failed");
    EXPECT_FALSE(fs::exists(at("half.patch")));
}

// Titles and default names by the language preference; every dialog dismissed, so nothing
// reaches the (absent) local service after it.
class SaveDialogs : public ::testing::Test {
  protected:
    test::TempDir config;
    test::ScopedEnv env;
    testing::AppFixture f;

    // Runs after the members are built, so the app fixture already exists when the config folder
    // is redirected; preferences saved or read from here on use the temporary one.
    void SetUp() override { env.set("XDG_CONFIG_HOME", config.path().string()); }
    // Starts from the defaults so that only the language differs. A failed assertion here leaves
    // this helper but not the test that called it.
    void language(const std::string& lang) {
        auto prefs = default_preferences();
        prefs.language = lang;
        ASSERT_TRUE(save_preferences(f.app, prefs));
    }
    Result<Json> save(const std::string& chat, const std::string& artifact,
                      const std::string& suggested) {
        // nullopt stands for a dismissed dialog and has to be queued before the call that opens
        // it.
        f.host.dialog_answers.push_back(std::nullopt);
        return f.call("desktop_save_chat_artifact",
                      {{"chatId", chat}, {"artifactId", artifact}, {"suggestedName", suggested}});
    }
};

TEST_F(SaveDialogs, ArtifactIdsAreCheckedChatFirstBeforeAnyDialog) {
    // Both ids are bad here, and the chat's code is the one that comes back.
    EXPECT_EQ(text_of(save("a b", "a b", "x")), "desktop_chat_id_invalid");
    // 161 characters is one over the limit for ids.
    EXPECT_EQ(text_of(save("c1", std::string(161, 'a'), "x")), "desktop_artifact_id_invalid");
    EXPECT_EQ(text_of(save("c1", "a/b", "x")), "desktop_artifact_id_invalid");
    EXPECT_TRUE(f.host.dialogs.empty());
    for (const char* preview : {"desktop_preview_chat_artifact"}) {
        EXPECT_EQ(text_of(f.call(preview, {{"chatId", ""}, {"artifactId", "a1"}})),
                  "desktop_chat_id_invalid");
        EXPECT_EQ(text_of(f.call(preview, {{"chatId", "c1"}, {"artifactId", "a b"}})),
                  "desktop_artifact_id_invalid");
    }
}

TEST_F(SaveDialogs, ArtifactSaveShowsTheCleanNameAndADismissalSendsNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("a/b\\c\nd\re\0f", 11), "a_b_c_d_e_f"}, {"   ", ""}, {" x.txt ", "x.txt"}};
    for (const auto& [suggested, shown] : cases) {
        // A dismissal is a successful answer with a flag, not an error.
        EXPECT_EQ(text_of(save("c1", "a1", suggested)), R"({"cancelled":true,"ok":true})");
        const auto& spec = f.host.dialogs.back().spec;
        EXPECT_EQ(spec.default_name, shown);
        EXPECT_EQ(spec.kind, host::DialogKind::SaveFile);
        // No preference has been saved in this test, so this is the title of the default language.
        EXPECT_EQ(spec.title, "Сохранить артефакт");
        EXPECT_TRUE(spec.filter_patterns.empty());
        EXPECT_TRUE(spec.parent_label.empty());
    }
}

TEST_F(SaveDialogs, ArtifactTargetsMustBeLocalAbsoluteText) {
    // One path is relative, one entry has no path but only a remote address, and one path holds a
    // byte that is not UTF-8.
    const host::DialogEntry targets[] = {{"relative/x.txt", true, {}},
                                         {"", false, "sftp://h/x.txt"},
                                         {"/tmp/bad\xFF.txt", true, {}}};
    for (const auto& target : targets) {
        // An entry is chosen this time, so the command goes past the dialog and has to stop at the
        // check of the target.
        f.host.dialog_answers.push_back(std::vector<host::DialogEntry>{target});
        EXPECT_EQ(text_of(f.call("desktop_save_chat_artifact",
                                 {{"chatId", "c1"}, {"artifactId", "a1"}, {"suggestedName", "x"}})),
                  "desktop_artifact_target_invalid")
            << target.path;
    }
}

TEST_F(SaveDialogs, EnglishTitlesWhenThePreferenceIsEn) {
    language("en");
    // Answers the attachment dialog; save queues a dismissal of its own.
    f.host.dialog_answers.push_back(std::nullopt);
    (void)f.call("desktop_pick_chat_attachments", {{"chatId", "c1"}});
    (void)save("c1", "a1", "x");
    ASSERT_EQ(f.host.dialogs.size(), 2u);
    EXPECT_EQ(f.host.dialogs[0].spec.title, "Attach files to your message");
    EXPECT_EQ(f.host.dialogs[1].spec.title, "Save file");
    // A language without its own titles falls back to the Russian ones.
    language("de");
    (void)save("c1", "a1", "x");
    EXPECT_EQ(f.host.dialogs[2].spec.title, "Сохранить артефакт");
}

TEST_F(SaveDialogs, UndoIdsShareOneCodeAndNothingIsSent) {
    // A bad task id and a bad operation id give the same code, so the answer does not tell which
    // was wrong. Exporting the patch would need a save dialog, and none may open before the ids
    // pass.
    for (const auto& [task, op] : {std::pair<std::string, std::string>{"t 1", "op"},
                                   {"t1", std::string(161, 'o')},
                                   {"t1", "a/b"},
                                   {"", "op"}})
        EXPECT_EQ(text_of(f.call("desktop_undo_preview",
                                 {{"taskId", task}, {"operationId", op}, {"exportPatch", true}})),
                  "desktop_operation_id_invalid");
    EXPECT_TRUE(f.host.dialogs.empty());
}

}  // namespace
}  // namespace yuvo

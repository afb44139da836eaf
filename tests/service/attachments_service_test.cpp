// Attachments, artifacts and reverse patches against the real stand-in: what goes on the
// wire, what comes back, and what lands on the disk. Commands that show a dialog run on a
// worker while the test drives the host's loop, as the dispatcher runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "main/dispatch/command_table.h"
#include "main/work/undo_patch.h"
#include "service/signed_in_fixture.h"

namespace yuvo::service_test {
namespace {

using namespace std::chrono_literals;

// Folds both outcomes into one string, so a single comparison covers an expected answer or an
// expected error code, and a mismatch prints what really came.
std::string text_of(const Result<Json>& r) {
    return r ? r->dump() : r.error();
}

// Without YUVO_SOURCE_DIR the path is relative to the working directory, so the tests must then
// run from the source root.
std::string fixture(const std::string& name) {
    const char* source = std::getenv("YUVO_SOURCE_DIR");
    return test::read_bytes(fs::path(source ? source : ".") / "daemon/fixtures/artifacts" / name);
}

// Adds a folder of its own and scripted dialogs to the signed-in fixture. with_dialog queues the
// answer, on_worker runs the command on a second thread, and the test's thread keeps draining the
// host's loop until the result is there.
class Artifacts : public SignedIn {
  protected:
    test::TempDir files_;

    // Runs `body` on a worker while this thread runs the host's loop.
    template <class F>
    Result<Json> on_worker(F body) {
        // The async policy is needed: a deferred call would never report ready, and the loop below
        // would spin for ever.
        auto answer = std::async(std::launch::async, std::move(body));
        while (answer.wait_for(1ms) != std::future_status::ready) host_.drain();
        // Also rethrows here whatever the body threw on the worker.
        return answer.get();
    }
    Result<Json> with_dialog(host::DialogAnswer dialog, const std::string& name, const Json& args) {
        // Queued before the command starts, so the answer is there when the dialog is asked for. A
        // command that fails before its dialog leaves it in the queue.
        host_.dialog_answers.push_back(std::move(dialog));
        // Capturing by reference holds because on_worker returns only after the body has finished.
        return on_worker([&] { return command(name, args); });
    }
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path p = files_.path() / name;
        // The temporary stream closes at the end of this statement, so the bytes are on the disk
        // before a command is given the path.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Picks for chat-empty, the same chat that upload names. A failed pick is reported here and
    // gives a null value instead of an item.
    Json pick_one(const fs::path& p) {
        auto picked = with_dialog(host::local_entries({p.string()}),
                                  "desktop_pick_chat_attachments", {{"chatId", "chat-empty"}});
        EXPECT_TRUE(picked) << text_of(picked);
        return picked ? (*picked)["items"][0] : Json();
    }
    Result<Json> upload(const std::string& selection) {
        return command("desktop_upload_chat_attachment",
                       {{"chatId", "chat-empty"}, {"selectionId", selection}});
    }
};

TEST_F(Artifacts, AnUploadSendsThePathAndWrapsTheServicesRecord) {
    // The seven Cyrillic letters take two bytes each and the line break one, which makes the size
    // of 15 expected below.
    const fs::path notes = file("notes.txt", "Заметки\n");
    const Json item = pick_one(notes);
    const std::string selection = item["selection_id"];
    ASSERT_TRUE(selection.starts_with("pick-"));

    // The local variable hides the fixture's method of the same name, hence this->.
    auto sent = this->sent("desktop_upload_chat_attachment",
                           {{"chatId", "chat-empty"}, {"selectionId", selection}});
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/chat/chats/chat-empty/attachments/path");
    EXPECT_EQ(sent.body_text, Json({{"path", notes.string()}}).dump());
    ASSERT_TRUE(sent.answer) << sent.answer.error();
    const Json& a = *sent.answer;
    const std::string id = a["artifact"]["artifact_id"];
    // Comparing the whole text also fixes the member order and rules out extra members. The two
    // ids are taken from the run, everything else is literal.
    EXPECT_EQ(a.dump(), R"({"artifact":{"artifact_id":")" + id +
                            R"(","mime":"text/plain","name":"notes.txt","size":15},)"
                            R"("name":"notes.txt","ok":true,"selection_id":")" +
                            selection + R"(","size":15})");
    // Uploaded once: the selection is gone.
    EXPECT_EQ(text_of(upload(selection)), "desktop_attachment_selection_expired");

    // The stored artifact is the file.
    auto preview =
        command("desktop_preview_chat_artifact", {{"chatId", "chat-empty"}, {"artifactId", id}});
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ((*preview)["text"], "Заметки\n");
}

TEST_F(Artifacts, AFailedUploadKeepsTheSelectionForARetry) {
    const std::string selection = pick_one(file("a.txt", "abc"))["selection_id"];
    // The rule answers this one path with a 503 whose detail text must reach the caller unchanged.
    control({{"rules",
              {{{"path", "/v1/chat/chats/chat-empty/attachments/path"},
                {"status", 503},
                {"body", R"({"detail":"upload_unavailable"})"}}}}});
    EXPECT_EQ(text_of(upload(selection)), "upload_unavailable");
    clear_control();
    // The same selection id as in the failed call: had the failure used it up, this would answer
    // that the selection expired.
    auto retried = upload(selection);
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ((*retried)["size"], 3);
}

TEST_F(Artifacts, ASlowUploadOutlastsTheOrdinaryTwentySeconds) {
    const std::string selection = pick_one(file("big.bin", std::string(4096, 'b')))["selection_id"];
    // The delay of 21 seconds is one more than the ordinary limit, so the test takes at least that
    // long to run.
    control({{"rules",
              {{{"path", "/v1/chat/chats/chat-empty/attachments/path"}, {"delay_ms", 21000}}}}});
    const auto started = std::chrono::steady_clock::now();
    auto slow = upload(selection);
    // Shows that the delay really took place; had the rule matched nothing, the upload would
    // succeed at once and prove nothing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 21s);
    ASSERT_TRUE(slow) << slow.error();
    EXPECT_EQ((*slow)["artifact"]["size"], 4096);
}

TEST_F(Artifacts, ThePasteLimitsDataUrlIsSentWhole) {
    // 16 MiB of image in Base64 (22,369,624 characters) behind a 76-byte head: exactly the
    // largest data URL the client sends.
    std::string head = "data:image/png;name=";
    // The start has 20 characters and the end 8, so 76 - 20 - 8 = 48 letters of padding fill the
    // name.
    head += std::string(76 - head.size() - 8, 'p') + ";base64,";
    ASSERT_EQ(head.size(), 76u);
    // 22,369,620 characters are 5,592,405 groups of three bytes, 16,777,215 in all. The last
    // group, with two padding signs, adds one byte and gives exactly 16,777,216.
    std::string url = head + std::string(22369620, 'A') + "AA==";
    ASSERT_EQ(url.size(), 22369700u);
    auto sent = this->sent("desktop_upload_clipboard_attachment",
                           {{"chatId", "chat-empty"}, {"dataUrl", url}});
    EXPECT_EQ(sent.path, "/v1/chat/chats/chat-empty/attachments/clipboard");
    // The wrapper has 15 characters, so the body is 22,369,715 bytes long: the URL went out with
    // nothing cut off and nothing escaped.
    EXPECT_EQ(sent.body_text.size(), url.size() + std::string(R"({"data_url":""})").size());
    ASSERT_TRUE(sent.answer) << sent.answer.error();
    EXPECT_EQ((*sent.answer)["size"], 16777216);
    EXPECT_EQ((*sent.answer)["mime"], "image/png");

    // Three bytes more pass the client's limit; the service refuses them.
    url = head + std::string(22369624, 'A');
    // This URL is again 22,369,700 characters long, but with no padding signs it stands for
    // 16,777,218 bytes. A limit on the text's length cannot tell the two apart, so the refusal has
    // to come from the decoded size.
    EXPECT_EQ(text_of(command("desktop_upload_clipboard_attachment",
                              {{"chatId", "chat-empty"}, {"dataUrl", url}})),
              "attachment_too_large");
}

TEST_F(Artifacts, SaveChecksIdsBeforeTheDialogAndSendsOnlyAChosenAbsolutePath) {
    // Both ids are bad here, and the chat's code must win; the next call has a good chat id, so
    // the artifact's code shows.
    EXPECT_EQ(refusal("desktop_save_chat_artifact",
                      {{"chatId", "a b"}, {"artifactId", "a b"}, {"suggestedName", "x"}}),
              "desktop_chat_id_invalid");
    EXPECT_EQ(refusal("desktop_save_chat_artifact",
                      {{"chatId", "chat-markdown"}, {"artifactId", "a b"}, {"suggestedName", "x"}}),
              "desktop_artifact_id_invalid");
    EXPECT_TRUE(host_.dialogs.empty());

    const Json args = {
        {"chatId", "chat-markdown"}, {"artifactId", "art-report"}, {"suggestedName", "report.pdf"}};
    // The count is compared after a cancelled dialog and a relative target: neither may send a
    // request.
    const auto before = request_log().size();
    EXPECT_EQ(text_of(with_dialog(std::nullopt, "desktop_save_chat_artifact", args)),
              R"({"cancelled":true,"ok":true})");
    EXPECT_EQ(text_of(with_dialog(host::local_entries({"out/report.pdf"}),
                                  "desktop_save_chat_artifact", args)),
              "desktop_artifact_target_invalid");
    EXPECT_EQ(request_log().size(), before);
    EXPECT_EQ(host_.dialogs.back().spec.default_name, "report.pdf");

    // A name outside ASCII, checked in the request body and again as the file on the disk.
    const fs::path target = files_.path() / "Отчёт.pdf";
    auto saved =
        with_dialog(host::local_entries({target.string()}), "desktop_save_chat_artifact", args);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["ok"], true);
    EXPECT_EQ((*saved)["cancelled"], false);
    EXPECT_EQ((*saved)["artifact"]["artifact_id"], "art-report");
    const Json line = command_requests().back();
    EXPECT_EQ(line["path"], "/v1/chat/chats/chat-markdown/artifacts/art-report/save-path");
    EXPECT_EQ(line["body_text"], Json({{"path", target.string()}}).dump());
    // The answer alone would not prove the save, so the file is compared byte for byte with the
    // fixture.
    EXPECT_EQ(test::read_bytes(target), fixture("report.pdf"));
}

TEST_F(Artifacts, PreviewAsksForMediaOrARendition) {
    struct Case {
        Json args;
        std::string query;
        std::string kind;  // empty: a media answer
    };
    // A missing, a null and a false media argument must all send ?media=false; only true asks for
    // the media itself.
    const Case cases[] = {
        {{{"artifactId", "art-build-log"}}, "?media=false", "text"},
        {{{"artifactId", "art-screenshot"}, {"media", nullptr}}, "?media=false", "image"},
        {{{"artifactId", "art-report"}, {"media", false}}, "?media=false", "file"},
        {{{"artifactId", "art-screenshot"}, {"media", true}}, "?media=true", ""},
    };
    for (const auto& c : cases) {
        Json args = c.args;
        args["chatId"] = "chat-markdown";
        auto sent = this->sent("desktop_preview_chat_artifact", args);
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.path, "/v1/chat/chats/chat-markdown/artifacts/" +
                                 args["artifactId"].get<std::string>() + "/preview" + c.query);
        ASSERT_TRUE(sent.answer) << sent.answer.error();
        const Json& a = *sent.answer;
        if (c.kind.empty()) {
            EXPECT_TRUE(a["media_url"].get<std::string>().starts_with("data:image/png;base64,"));
            continue;
        }
        EXPECT_EQ(a["kind"], c.kind);
        if (c.kind == "text") {
            EXPECT_EQ(a["truncated"], true);
            EXPECT_LE(a["text"].get<std::string>().size(), 65536u);
            // A prefix is expected, not the whole log, because the answer says it was truncated.
            EXPECT_TRUE(fixture("build-log.txt").starts_with(a["text"].get<std::string>()));
        }
        if (c.kind == "image") {
            EXPECT_TRUE(a["data_url"].get<std::string>().starts_with("data:image/png;base64,"));
        }
    }
}

// One recorded change serves all the tests. preview asks without a dialog, while export_to goes
// through the dialog and the file writer.
class UndoPatch : public Artifacts {
  protected:
    const Json args_ = {{"taskId", "task-completed"}, {"operationId", "change-2"}};

    Result<Json> preview() {
        Json args = args_;
        args["exportPatch"] = false;
        return command("desktop_undo_preview", args);
    }
    // Calls undo_preview directly instead of going through command, so that a test can put in its
    // own writer. The default writer is a temporary that lives until the caller's full expression
    // ends, and on_worker has joined by then.
    Result<Json> export_to(host::DialogAnswer dialog, const PatchWrite& write = &write_and_flush) {
        Json args = args_;
        args["exportPatch"] = true;
        // Arguments are decoded with the command's own table entry and its limit is passed on, so
        // the direct call gets what the table prescribes.
        const CommandSpec* spec = find_command("desktop_undo_preview");
        auto decoded = decode_args(spec->name, spec->args, args);
        EXPECT_TRUE(decoded);
        host_.dialog_answers.push_back(std::move(dialog));
        return on_worker([&] {
            return undo_preview(app_, Call{"", *decoded, spec->limit}, write);
        });
    }
    // Takes raw text rather than a Json value, so a test can send any shape, even an array or a
    // bare string.
    void script_preview(const std::string& body) {
        control({{"rules",
                  {{{"path", "/v1/work/tasks/task-completed/changes/change-2/undo-preview"},
                    {"status", 200},
                    {"body", body}}}}});
    }
    Result<Json> export_path(const fs::path& p) { return export_to(host::local_entries({p})); }
};

TEST_F(UndoPatch, APreviewPassesEveryKeyButThePatch) {
    auto shown = preview();
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_FALSE(shown->contains("patch"));
    // The patch is the only key held back; these must still reach the page.
    for (const char* key : {"diff", "can_apply", "path", "expected_sha256", "text"})
        EXPECT_TRUE(shown->contains(key)) << key;
    EXPECT_EQ((*shown)["path"], "docs/windows-notes.txt");

    // None of the three is an object with a patch member: one lacks it, one hides it inside an
    // array and one is only a string. Even a plain preview, which never shows the patch, must
    // refuse them.
    for (const char* body : {R"({"diff":"x"})", R"([{"patch":"x"}])", R"("patch")"}) {
        script_preview(body);
        EXPECT_EQ(text_of(preview()), "desktop_undo_incomplete") << body;
    }
}

TEST_F(UndoPatch, ExportWritesTheServicesPatchByteForByte) {
    EXPECT_EQ(text_of(export_to(std::nullopt)), R"({"cancelled":true})");
    // The suggested name is built from the operation id, change-2.
    EXPECT_EQ(host_.dialogs.back().spec.default_name, "yuvo-undo-change-2.patch");
    EXPECT_EQ(host_.dialogs.back().spec.title, "Сохранить обратный патч");

    const fs::path real = files_.path() / "real.patch";
    EXPECT_EQ(text_of(export_path(real)), R"({"saved":true})");
    const std::string written = test::read_bytes(real);
    // The change added the file: its undo deletes it.
    EXPECT_TRUE(written.starts_with("--- a/docs/windows-notes.txt\n+++ /dev/null\n"))
        << written.substr(0, 80);
    EXPECT_NE(written.find("\r\n"), std::string::npos);  // the file's CRLF lines, as they were

    // CRLF line ends, two-byte letters and no final line break: converting line ends or adding a
    // last one would break the comparison below.
    const std::string exact = "--- a/x.txt\r\n+++ b/x.txt\r\n@@ -1 +1 @@\r\n-ё\r\n+е";
    script_preview(Json({{"patch", exact}, {"diff", "d"}}).dump());
    const fs::path scripted = files_.path() / "yo.patch";
    EXPECT_EQ(text_of(export_path(scripted)), R"({"saved":true})");
    EXPECT_EQ(test::read_bytes(scripted), exact);
}

TEST_F(UndoPatch, TargetsAreRefusedByKindAndNothingIsWritten) {
    // The extension must be lower-case .patch, and a bare ".patch" is a name without an extension.
    for (const char* name : {"x.diff", "x.PATCH", ".patch"})
        EXPECT_EQ(text_of(export_path(files_.path() / name)), "desktop_undo_patch_extension")
            << name;
    // The ending is right here, but the path is relative; the answer is the same code.
    EXPECT_EQ(text_of(export_path("rel/x.patch")), "desktop_undo_patch_extension");
    // An entry with only a remote address and no local path is refused as a target, before its
    // ending matters.
    EXPECT_EQ(text_of(export_to(std::vector<host::DialogEntry>{{"", false, "sftp://h/x.patch"}})),
              "desktop_artifact_target_invalid");

    // A null patch still shows the dialog, then creates nothing.
    script_preview(R"({"patch":null,"diff":"d"})");
    // Counted first because earlier exports in this test have already shown dialogs.
    const auto dialogs = host_.dialogs.size();
    EXPECT_EQ(text_of(export_path(files_.path() / "null.patch")), "desktop_undo_incomplete");
    EXPECT_EQ(host_.dialogs.size(), dialogs + 1);
    clear_control();

    const fs::path existing = file("old.patch", "keep");
    // Unlike a missing or odd ending, this target is well formed; it fails because the file
    // exists, and its content must survive.
    EXPECT_EQ(text_of(export_path(existing)), "desktop_undo_save_failed");
    EXPECT_EQ(test::read_bytes(existing), "keep");

    // Stands in for a disk that refuses the write, after the target itself has passed the checks.
    auto failing = [](int, std::string_view) { return false; };
    EXPECT_EQ(
        text_of(export_to(host::local_entries({(files_.path() / "f.patch").string()}), failing)),
        "desktop_undo_save_failed");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(files_.path())) left.push_back(e.path().filename());
    // Only the file made by the test may remain: neither null.patch nor the f.patch of the failed
    // write is left behind, not even empty.
    EXPECT_EQ(left, std::vector<std::string>{"old.patch"});
}

TEST_F(UndoPatch, AChangedFileIsReportedAsTheServiceSaysIt) {
    control({{"rules",
              {{{"path", "/v1/work/tasks/task-completed/changes/change-2/undo-preview"},
                {"status", 409},
                {"body", R"({"detail":"desktop_undo_file_changed"})"}}}}});
    EXPECT_EQ(text_of(preview()), "desktop_undo_file_changed");
    // The service's refusal comes before the dialog, so the user is not asked for a target that
    // could not be filled.
    EXPECT_EQ(text_of(export_to(host::local_entries({"/tmp/never.patch"}))),
              "desktop_undo_file_changed");
    // export_to queued exactly one answer, and a dialog would have taken it.
    EXPECT_EQ(host_.dialog_answers.size(), 1u);  // no dialog was shown
    host_.dialog_answers.clear();
}

}  // namespace
}  // namespace yuvo::service_test

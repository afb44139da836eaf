// The attachment commands: a native multi-file pick whose accepted files wait under
// selection ids, their upload by path, discarding, and pasted images sent as data URLs.
#include "main/chat/attachments.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "common/clock.h"
#include "common/ids.h"
#include "common/unicode.h"
#include "main/chat/chat_bodies.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/native_dialog.h"
#include "main/settings/localized_text.h"

namespace yuvo {

namespace {

// Bounds the whole data URL text, its prefix and encoding included, not the size of the decoded
// image.
constexpr std::size_t kMaxDataUrlBytes = 22369700;

// Answered when with() on the pending map yields no result at all, as distinct from a failure that
// the callback itself returns.
constexpr const char* kPoisoned = "desktop_attachment_state_poisoned";

// A refusal is one item in the pick's list, so a bad file does not fail the others picked with it.
Json refused(const std::string& name, const char* reason) {
    return Json{{"error", reason}, {"name", name}, {"ok", false}};
}

// For refusals made after the file's size is known, so that the page can show it.
Json refused(const std::string& name, const char* reason, std::uint64_t size) {
    Json item = refused(name, reason);
    item["size"] = size;
    return item;
}

// "/home/a/b.txt" gives "b.txt". A name that is not UTF-8 becomes "file", because even a refused
// item carries its name in JSON.
std::string final_name(const std::string& path) {
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return is_valid_utf8(name) ? name : std::string("file");
}

Result<void> check_selection_id(const std::string& id) {
    if (!is_valid_id(id)) return fail("desktop_attachment_selection_invalid");
    return {};
}

}  // namespace

void purge_pending_attachments(PendingAttachmentMap& map, std::uint64_t now_ms) {
    // The guard keeps the unsigned subtraction from wrapping to a huge cutoff, which would drop
    // every entry. At 1,000,000 ms the cutoff is 100,000: an entry picked at 99,999 goes, while
    // one picked at 100,000 is exactly at the age limit and stays.
    if (now_ms >= kPendingAttachmentMaxAgeMs) {
        const std::uint64_t cutoff = now_ms - kPendingAttachmentMaxAgeMs;
        std::erase_if(map, [cutoff](const auto& entry) { return entry.second.picked_ms < cutoff; });
    }
    if (map.size() <= kPendingAttachmentCap) return;
    // The ids are copied out so that erasing from the map does not disturb the list being walked.
    // Pairs sort by pick time and then by id, which settles ties. With 70 entries the excess is 6,
    // and the first 6 in this order go.
    std::vector<std::pair<std::uint64_t, std::string>> by_age;
    by_age.reserve(map.size());
    for (const auto& [id, entry] : map) by_age.emplace_back(entry.picked_ms, id);
    std::sort(by_age.begin(), by_age.end());
    const std::size_t excess = map.size() - kPendingAttachmentCap;
    for (std::size_t i = 0; i < excess; ++i) map.erase(by_age[i].second);
}

Json pick_attachment(PendingAttachmentMap& map, const std::string& chat_id, const std::string& path,
                     std::uint64_t now_ms) {
    const std::string name = final_name(path);
    // A relative path would be looked up in the client's own working folder, which is not
    // what the user chose.
    if (path.empty() || path.front() != '/' || !is_valid_utf8(path))
        return refused(name, "Недопустимый файл");
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is refused by the regular-file check below
    // even when it points to an ordinary file.
    if (::lstat(path.c_str(), &st) != 0) return refused(name, "Файл недоступен");
    if (!S_ISREG(st.st_mode)) return refused(name, "Недопустимый файл");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) return refused(name, "Пустой файл", 0);
    // A file of exactly 536,870,912 bytes is still accepted.
    if (size > kAttachmentMaxBytes) return refused(name, "Файл больше 512 MiB", size);
    std::string id = new_picker_selection_id();
    // The path stays in the map and is not part of the answer: the page gets the selection id and
    // names the file by it in later upload or discard calls.
    map[id] = PendingAttachment{chat_id, path, name, size, now_ms};
    return Json{{"name", name},
                {"ok", true},
                {"selection_id", std::move(id)},
                {"size", size},
                {"state", "selected"}};
}

Result<Json> desktop_pick_chat_attachments(App& app, const Call& call) {
    const auto& chat_id = call.args.str("chatId");
    if (!is_valid_id(chat_id)) return fail("desktop_chat_id_invalid");

    host::DialogSpec spec;
    spec.kind = host::DialogKind::OpenFiles;
    spec.title =
        localized_text(app, "Прикрепить файлы к сообщению", "Attach files to your message");
    spec.parent_label = "";
    auto chosen = wait_for_dialog(app, std::move(spec));
    // Only a missing answer counts as a cancel here; an empty list would go on and answer with no
    // items and "cancelled" false.
    if (!chosen) return Json{{"cancelled", true}, {"items", Json::array()}, {"ok", true}};
    // The whole batch is refused, not cut down: 16 files pass, 17 fail.
    if (chosen->size() > kAttachmentBatchMax)
        return fail("desktop_chat_attachment_batch_too_large");

    // The dialog has closed by now, so the map is not held while the user chooses. The result has
    // two layers: the outer one is empty when the map could not be used, the inner one carries the
    // callback's own failure. Both are checked below, in that order.
    auto items = app.state.pending_attachments.with([&](PendingAttachmentMap& map) -> Result<Json> {
        // Checked before anything is stored: a refused batch must leave no selection behind
        // that the page was never told about.
        for (const auto& entry : *chosen)
            if (!entry.local) return fail("desktop_attachment_path_invalid");
        const std::uint64_t now = unix_time_ms();
        // Purging before the new files are added means this batch is not trimmed by its own pick:
        // 64 kept entries plus 16 new ones make 80 until the next pick or upload purges again.
        purge_pending_attachments(map, now);
        Json out = Json::array();
        for (const auto& entry : *chosen)
            out.push_back(pick_attachment(map, chat_id, entry.path, unix_time_ms()));
        return out;
    });
    if (!items) return fail(kPoisoned);
    if (!*items) return fail(items->error());
    return Json{{"cancelled", false}, {"items", std::move(**items)}, {"ok", true}};
}

Result<Json> desktop_upload_chat_attachment(App& app, const Call& call) {
    const auto& chat_id = call.args.str("chatId");
    if (!is_valid_id(chat_id)) return fail("desktop_chat_id_invalid");
    const auto& selection_id = call.args.str("selectionId");
    if (auto valid = check_selection_id(selection_id); !valid) return fail(valid.error());

    // The entry is copied out so that the upload request runs without holding the map. It also
    // stays in the map until the service has accepted the file, so after a failed upload the same
    // selection id can be tried again while it has not expired.
    auto held = app.state.pending_attachments.with(
        [&](PendingAttachmentMap& map) -> std::optional<PendingAttachment> {
            purge_pending_attachments(map, unix_time_ms());
            auto it = map.find(selection_id);
            // An id that was never issued, was discarded or was already uploaded gets the same
            // "expired" answer as one that aged out.
            if (it == map.end()) return std::nullopt;
            return it->second;
        });
    if (!held) return fail(kPoisoned);
    if (!*held) return fail("desktop_attachment_selection_expired");
    const PendingAttachment& entry = **held;
    // The selection is left in place on a mismatch, so the chat it was picked for can still upload
    // it.
    if (entry.chat_id != chat_id) return fail("desktop_attachment_chat_mismatch");

    auto artifact =
        forward_post(app, call, service_path({"chat", "chats", chat_id, "attachments", "path"}),
                     Json{{"path", entry.path}});
    if (!artifact) return fail(artifact.error());
    // A poisoned lock here only keeps the selection until it expires; the upload is done.
    (void)app.state.pending_attachments.with(
        [&](PendingAttachmentMap& map) { return map.erase(selection_id); });
    return Json{{"artifact", std::move(*artifact)},
                {"name", entry.name},
                {"ok", true},
                {"selection_id", selection_id},
                {"size", entry.size}};
}

// Discarding an unknown or already removed id succeeds with "removed" false, so repeating the call
// does no harm. Nothing is purged here, so an entry past its age still counts as removed if no
// purge has reached it.
Result<Json> desktop_discard_chat_attachment(App& app, const Call& call) {
    const auto& selection_id = call.args.str("selectionId");
    if (auto valid = check_selection_id(selection_id); !valid) return fail(valid.error());
    auto removed = app.state.pending_attachments.with(
        [&](PendingAttachmentMap& map) { return map.erase(selection_id) > 0; });
    if (!removed) return fail(kPoisoned);
    return Json{{"ok", true}, {"removed", *removed}};
}

Result<Json> desktop_read_clipboard_image(App&, const Call&) {
    // Pasted images reach the page itself; the native side never reads the clipboard.
    return Json{{"data_url", nullptr}};
}

Result<Json> desktop_upload_clipboard_attachment(App& app, const Call& call) {
    const auto& chat_id = call.args.str("chatId");
    if (!is_valid_id(chat_id)) return fail("desktop_chat_id_invalid");
    const auto& data_url = call.args.str("dataUrl");
    // Checked before the request body is built, so an oversized image is not copied into JSON.
    // Nothing else about the text is examined here; it is forwarded as given.
    if (data_url.size() > kMaxDataUrlBytes) return fail("desktop_attachment_too_large");
    return forward_post(app, call,
                        service_path({"chat", "chats", chat_id, "attachments", "clipboard"}),
                        Json{{"data_url", data_url}});
}

}  // namespace yuvo

/*
 * Saves a chat artifact to a path the user picks, or fetches its preview, in both cases through
 * the local service. Both commands check the chat id and then the artifact id before doing
 * anything else, so a bad id opens no dialog and sends no request. For a save, the suggested name
 * is cleaned for the dialog, the command waits for the choice, and only the chosen path goes to
 * the service, which does the writing.
 */
#include "main/chat/artifacts.h"

#include "common/ids.h"
#include "common/unicode.h"
#include "main/chat/chat_bodies.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/native_dialog.h"
#include "main/settings/localized_text.h"

namespace yuvo {

// Replacing single bytes cannot split a UTF-8 character, since the bytes of multi-byte characters
// are all 0x80 or above. The length stays the same: "a/b\c" becomes "a_b_c".
std::string sanitize_file_name(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '\0' || c == '\n' || c == '\r' || c == '/' || c == '\\') c = '_';
    return out;
}

// Sanitising runs before trimming, so a line feed at the end is already "_" and survives: " a.txt"
// followed by a line feed gives "a.txt_".
std::string default_save_name(std::string_view suggested) {
    return std::string(trim_unicode_white_space(sanitize_file_name(suggested)));
}

namespace {

Result<void> check_ids(const std::string& chat_id, const std::string& artifact_id) {
    if (!is_valid_id(chat_id)) return fail("desktop_chat_id_invalid");
    if (!is_valid_id(artifact_id)) return fail("desktop_artifact_id_invalid");
    return {};
}

}  // namespace

Result<Json> desktop_save_chat_artifact(App& app, const Call& call) {
    const auto& chat_id = call.args.str("chatId");
    const auto& artifact_id = call.args.str("artifactId");
    if (auto valid = check_ids(chat_id, artifact_id); !valid) return fail(valid.error());

    host::DialogSpec spec;
    spec.kind = host::DialogKind::SaveFile;
    spec.title = localized_text(app, "Сохранить артефакт", "Save file");
    spec.default_name = default_save_name(call.args.str("suggestedName"));
    spec.parent_label = "";
    auto chosen = wait_for_dialog(app, std::move(spec));
    // No answer and an empty choice both count as a cancel, which is a successful reply and not an
    // error.
    if (!chosen || chosen->empty()) return Json{{"cancelled", true}, {"ok", true}};
    const host::DialogEntry& target = chosen->front();
    // The service writes where it is told: a name that is not UTF-8 would reach it with
    // replacement characters and could name a file other than the one the user chose.
    if (!target.local || target.path.empty() || target.path.front() != '/' ||
        !is_valid_utf8(target.path))
        return fail("desktop_artifact_target_invalid");

    auto saved = forward_post(
        app, call, service_path({"chat", "chats", chat_id, "artifacts", artifact_id, "save-path"}),
        Json{{"path", target.path}});
    if (!saved) return fail(saved.error());
    return Json{{"artifact", Json(std::move(*saved))}, {"cancelled", false}, {"ok", true}};
}

Result<Json> desktop_preview_chat_artifact(App& app, const Call& call) {
    const auto& chat_id = call.args.str("chatId");
    const auto& artifact_id = call.args.str("artifactId");
    if (auto valid = check_ids(chat_id, artifact_id); !valid) return fail(valid.error());
    // A missing flag goes out as "false", so the query carries the media parameter either way.
    const bool media = call.args.opt_bool("media").value_or(false);
    return forward_get(app, call,
                       service_path({"chat", "chats", chat_id, "artifacts", artifact_id, "preview"},
                                    {{"media", media ? "true" : "false"}}));
}

}  // namespace yuvo

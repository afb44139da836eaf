// Chat commands: chats, messages, attachments, artifacts, runs and execution settings.
#include "main/chat/chat_bodies.h"
#include "main/dispatch/rows.h"

namespace yuvo::rows {

// Builds the table that ties each chat command name to its handler and to the names and types of
// the arguments a call may carry. The handlers look arguments up by these same strings, so a
// rename has to be made on both sides. A trailing true goes with arguments that handlers read
// through opt_bool, opt_str or opt_list, such as archived and pinned; the others are read with
// str, i64 or list. Limit::Long wraps the uploads, the artifact save and both execution settings
// commands, because that class replaces the client's own time limit when the request is sent.
// Discarding an attachment is the one synchronous row.
std::vector<CommandSpec> chat_rows() {
    // clang-format off
    return {
        async_row("desktop_chat_approvals", {{"chatId", A::Str}}, &desktop_chat_approvals),
        async_row("desktop_chats", {}, &desktop_chats),
        async_row("desktop_search_chats", {{"query", A::Str}, {"limit", A::Int}}, &desktop_search_chats),
        async_row("desktop_create_chat", {{"title", A::Str}}, &desktop_create_chat),
        async_row("desktop_rename_chat", {{"chatId", A::Str}, {"title", A::Str}}, &desktop_rename_chat),
        async_row("desktop_update_chat", {{"chatId", A::Str}, {"archived", A::Bool, true}, {"pinned", A::Bool, true}}, &desktop_update_chat),
        async_row("desktop_delete_chat", {{"chatId", A::Str}}, &desktop_delete_chat),
        async_row("desktop_chat_messages", {{"chatId", A::Str}, {"before", A::Str}, {"limit", A::Int}}, &desktop_chat_messages),
        async_row("desktop_send_chat_message", {{"chatId", A::Str}, {"content", A::Str}, {"clientMessageId", A::Str}, {"artifactIds", A::StrList}}, &desktop_send_chat_message),
        async_row("desktop_pick_chat_attachments", {{"chatId", A::Str}}, &desktop_pick_chat_attachments),
        async_row("desktop_read_clipboard_image", {}, &desktop_read_clipboard_image),
        with_limit(Limit::Long, async_row("desktop_upload_clipboard_attachment", {{"chatId", A::Str}, {"dataUrl", A::Str}}, &desktop_upload_clipboard_attachment)),
        with_limit(Limit::Long, async_row("desktop_upload_chat_attachment", {{"chatId", A::Str}, {"selectionId", A::Str}}, &desktop_upload_chat_attachment)),
        with_limit(Limit::Long, async_row("desktop_save_chat_artifact", {{"chatId", A::Str}, {"artifactId", A::Str}, {"suggestedName", A::Str}}, &desktop_save_chat_artifact)),
        async_row("desktop_preview_chat_artifact", {{"chatId", A::Str}, {"artifactId", A::Str}, {"media", A::Bool, true}}, &desktop_preview_chat_artifact),
        async_row("desktop_chat_active_run", {{"chatId", A::Str}}, &desktop_chat_active_run),
        async_row("desktop_chat_run", {{"runId", A::Str}}, &desktop_chat_run),
        async_row("desktop_chat_stream_ticket", {{"runId", A::Str}, {"afterId", A::Str}}, &desktop_chat_stream_ticket),
        async_row("desktop_stop_chat_run", {{"runId", A::Str}, {"partialOutput", A::Str, true}}, &desktop_stop_chat_run),
        async_row("desktop_intervene_chat_run", {{"runId", A::Str}, {"text", A::Str}, {"partialOutput", A::Str}, {"clientMessageId", A::Str, true}, {"artifactIds", A::StrList, true}}, &desktop_intervene_chat_run),
        with_limit(Limit::Long, async_row("desktop_chat_execution_settings", {{"chatId", A::Str, true}}, &desktop_chat_execution_settings)),
        with_limit(Limit::Long, async_row("desktop_set_chat_execution_preset", {{"chatId", A::Str, true}, {"presetId", A::Str}, {"expectedRevision", A::Int}, {"thinkingLevel", A::Str, true}, {"loadModel", A::Bool, true}}, &desktop_set_chat_execution_preset)),
        sync_row("desktop_discard_chat_attachment", {{"selectionId", A::Str}}, &desktop_discard_chat_attachment),
    };
    // clang-format on
}

}  // namespace yuvo::rows

// The chat commands that forward to the local service: each checks its arguments in a fixed
// order (the first failure answers its code and nothing is sent), sends one request and
// answers the service's value unchanged.
#pragma once

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// Chat list (chat_list.cpp).
Result<Json> desktop_chats(App& app, const Call& call);
Result<Json> desktop_search_chats(App& app, const Call& call);
Result<Json> desktop_create_chat(App& app, const Call& call);
Result<Json> desktop_rename_chat(App& app, const Call& call);
Result<Json> desktop_update_chat(App& app, const Call& call);
Result<Json> desktop_delete_chat(App& app, const Call& call);

// Messages (chat_messages.cpp).
Result<Json> desktop_chat_messages(App& app, const Call& call);
Result<Json> desktop_send_chat_message(App& app, const Call& call);

// Runs (chat_runs.cpp).
Result<Json> desktop_chat_active_run(App& app, const Call& call);
Result<Json> desktop_chat_run(App& app, const Call& call);
Result<Json> desktop_chat_stream_ticket(App& app, const Call& call);
Result<Json> desktop_stop_chat_run(App& app, const Call& call);
Result<Json> desktop_intervene_chat_run(App& app, const Call& call);

// Attachments (attachments.cpp): picked files wait under selection ids until uploaded.
Result<Json> desktop_pick_chat_attachments(App& app, const Call& call);
Result<Json> desktop_upload_chat_attachment(App& app, const Call& call);
Result<Json> desktop_discard_chat_attachment(App& app, const Call& call);
Result<Json> desktop_read_clipboard_image(App& app, const Call& call);
Result<Json> desktop_upload_clipboard_attachment(App& app, const Call& call);

// Artifacts (artifacts.cpp).
Result<Json> desktop_save_chat_artifact(App& app, const Call& call);
Result<Json> desktop_preview_chat_artifact(App& app, const Call& call);

// Approvals (chat_approvals.cpp).
Result<Json> desktop_chat_approvals(App& app, const Call& call);

// Execution settings (execution_settings.cpp).
Result<Json> desktop_chat_execution_settings(App& app, const Call& call);
Result<Json> desktop_set_chat_execution_preset(App& app, const Call& call);

}  // namespace yuvo

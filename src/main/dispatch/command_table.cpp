#include "main/dispatch/command_table.h"

#include "main/account/sign_in.h"
#include "main/daemon/runtime_status.h"
#include "main/shell/app_state.h"
#include "main/shell/autostart.h"
#include "main/shell/language.h"
#include "main/shell/main_window.h"
#include "main/shell/quit.h"
#include "main/shell/update_channel.h"
#include "main/shell/web_source.h"
#include "main/workspaces/local_device.h"

namespace yuvo {

namespace {
using A = ArgType;

// Kept in one place so that dispatch, decoding and the page-side list all follow it.
const std::vector<CommandSpec>& table() {
    // clang-format off
    static const std::vector<CommandSpec> commands = {
        {"desktop_auth_status", Run::Async, {}, false, Managed::None, &desktop_auth_status},
        {"desktop_login", Run::Async, {{"login", A::Str}, {"password", A::Str}}, false, Managed::None, &desktop_login},
        {"desktop_logout", Run::Async, {}, false, Managed::None, &desktop_logout},
        {"desktop_quit", Run::Sync, {}, false, Managed::None, &desktop_quit},
        {"desktop_app_state", Run::Sync, {}, false, Managed::None, &desktop_app_state},
        {"desktop_show_main", Run::Sync, {}, false, Managed::None, &desktop_show_main},
        {"desktop_set_language", Run::Sync, {{"language", A::Str}}, false, Managed::None, &desktop_set_language},
        {"desktop_set_autostart", Run::Sync, {{"enabled", A::Bool}}, false, Managed::None, &desktop_set_autostart},
        {"desktop_open_web_source", Run::Sync, {{"url", A::Str}}, false, Managed::None, &desktop_open_web_source},
        {"desktop_set_update_channel", Run::Sync, {{"channel", A::Str}}, false, Managed::PendingDesktopUpdate, &desktop_set_update_channel},
        {"desktop_complete_onboarding", Run::Sync, {{"autostart", A::Bool}}, false, Managed::None, &desktop_complete_onboarding},
        {"desktop_runtime_status", Run::Async, {}, false, Managed::None, &desktop_runtime_status},
        {"desktop_chat_approvals", Run::Async, {{"chatId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_chats", Run::Async, {}, false, Managed::None, nullptr},
        {"desktop_search_chats", Run::Async, {{"query", A::Str}, {"limit", A::Int}}, false, Managed::None, nullptr},
        {"desktop_create_chat", Run::Async, {{"title", A::Str}}, false, Managed::None, nullptr},
        {"desktop_rename_chat", Run::Async, {{"chatId", A::Str}, {"title", A::Str}}, false, Managed::None, nullptr},
        {"desktop_update_chat", Run::Async, {{"chatId", A::Str}, {"archived", A::Bool, true}, {"pinned", A::Bool, true}}, false, Managed::None, nullptr},
        {"desktop_delete_chat", Run::Async, {{"chatId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_chat_messages", Run::Async, {{"chatId", A::Str}, {"before", A::Str}, {"limit", A::Int}}, false, Managed::None, nullptr},
        {"desktop_send_chat_message", Run::Async, {{"chatId", A::Str}, {"content", A::Str}, {"clientMessageId", A::Str}, {"artifactIds", A::StrList}}, false, Managed::None, nullptr},
        {"desktop_pick_chat_attachments", Run::Async, {{"chatId", A::Str}}, false, Managed::PendingChatAttachments, nullptr},
        {"desktop_read_clipboard_image", Run::Async, {}, false, Managed::None, nullptr},
        {"desktop_upload_clipboard_attachment", Run::Async, {{"chatId", A::Str}, {"dataUrl", A::Str}}, false, Managed::None, nullptr},
        {"desktop_upload_chat_attachment", Run::Async, {{"chatId", A::Str}, {"selectionId", A::Str}}, false, Managed::PendingChatAttachments, nullptr},
        {"desktop_save_chat_artifact", Run::Async, {{"chatId", A::Str}, {"artifactId", A::Str}, {"suggestedName", A::Str}}, false, Managed::None, nullptr},
        {"desktop_preview_chat_artifact", Run::Async, {{"chatId", A::Str}, {"artifactId", A::Str}, {"media", A::Bool, true}}, false, Managed::None, nullptr},
        {"desktop_chat_active_run", Run::Async, {{"chatId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_chat_run", Run::Async, {{"runId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_chat_stream_ticket", Run::Async, {{"runId", A::Str}, {"afterId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_stop_chat_run", Run::Async, {{"runId", A::Str}, {"partialOutput", A::Str, true}}, false, Managed::None, nullptr},
        {"desktop_intervene_chat_run", Run::Async, {{"runId", A::Str}, {"text", A::Str}, {"partialOutput", A::Str}, {"clientMessageId", A::Str, true}, {"artifactIds", A::StrList, true}}, false, Managed::None, nullptr},
        {"desktop_chat_execution_settings", Run::Async, {{"chatId", A::Str, true}}, false, Managed::None, nullptr},
        {"desktop_set_chat_execution_preset", Run::Async, {{"chatId", A::Str, true}, {"presetId", A::Str}, {"expectedRevision", A::Int}, {"thinkingLevel", A::Str, true}, {"loadModel", A::Bool, true}}, false, Managed::None, nullptr},
        {"desktop_discard_chat_attachment", Run::Sync, {{"selectionId", A::Str}}, false, Managed::PendingChatAttachments, nullptr},
        {"desktop_prepare_repository_patch", Run::Async, {{"taskId", A::Str}, {"path", A::Str}, {"expectedSha256", A::Str}, {"text", A::Str}, {"requestId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_repository_patch_status", Run::Async, {{"taskId", A::Str}, {"operationId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_decide_repository_patch", Run::Async, {{"taskId", A::Str}, {"operationId", A::Str}, {"decision", A::Str}, {"expectedVersion", A::Int}, {"operationSha256", A::Str}}, false, Managed::None, nullptr},
        {"desktop_pending_repository_patches", Run::Async, {{"taskId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_review_repository_patch", Run::Async, {{"taskId", A::Str}, {"operationId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_tasks", Run::Async, {}, false, Managed::None, nullptr},
        {"desktop_handoff_preview", Run::Async, {{"code", A::Str}}, false, Managed::None, nullptr},
        {"desktop_create_task", Run::Async, {{"goal", A::Str}, {"mode", A::Str}, {"workspaceId", A::Str}, {"handoffCode", A::Str, true}}, false, Managed::None, nullptr},
        {"desktop_task_browser_preview", Run::Async, {{"taskId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_task_browser_interact", Run::Async, {{"taskId", A::Str}, {"action", A::Any}}, false, Managed::None, nullptr},
        {"desktop_decide_integration_approval", Run::Async, {{"taskId", A::Str}, {"operationId", A::Str}, {"decision", A::Str}, {"expectedVersion", A::Int}, {"operationSha256", A::Str}}, false, Managed::None, nullptr},
        {"desktop_status", Run::Async, {{"taskId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_stop_task", Run::Async, {{"taskId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_resume_task", Run::Async, {{"taskId", A::Str}, {"expectedRevision", A::UInt}, {"message", A::Str, true}, {"artifactIds", A::StrList, true}}, false, Managed::None, nullptr},
        {"desktop_task_file_change", Run::Async, {{"taskId", A::Str}, {"operationId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_undo_preview", Run::Async, {{"taskId", A::Str}, {"operationId", A::Str}, {"exportPatch", A::Bool}}, false, Managed::None, nullptr},
        {"desktop_task_confirmation", Run::Async, {{"taskId", A::Str}, {"mode", A::Str}}, false, Managed::None, nullptr},
        {"desktop_task_repository", Run::Async, {{"taskId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_task_repository_list", Run::Async, {{"taskId", A::Str}, {"path", A::Str}, {"limit", A::Int}}, false, Managed::None, nullptr},
        {"desktop_task_repository_read", Run::Async, {{"taskId", A::Str}, {"path", A::Str}, {"start", A::Int}, {"limit", A::Int}, {"column", A::UInt32, true}}, false, Managed::None, nullptr},
        {"desktop_task_repository_search", Run::Async, {{"taskId", A::Str}, {"query", A::Str}, {"path", A::Str}, {"limit", A::Int}}, false, Managed::None, nullptr},
        {"desktop_task_repository_git", Run::Async, {{"taskId", A::Str}, {"action", A::Str}, {"path", A::Str}, {"limit", A::Int}}, false, Managed::None, nullptr},
        {"desktop_repository_edit_source", Run::Async, {{"taskId", A::Str}, {"path", A::Str}}, false, Managed::None, nullptr},
        {"desktop_local_device_status", Run::Async, {}, false, Managed::None, &desktop_local_device_status},
        {"desktop_local_device_pairing", Run::Async, {}, false, Managed::None, nullptr},
        {"desktop_pair_local_device", Run::Async, {}, false, Managed::None, nullptr},
        {"desktop_unpair_local_device", Run::Async, {}, false, Managed::None, nullptr},
        {"desktop_local_device_start", Run::Async, {}, false, Managed::None, nullptr},
        {"desktop_local_device_stop", Run::Async, {}, false, Managed::None, nullptr},
        {"desktop_local_device_restart", Run::Async, {}, false, Managed::None, nullptr},
        {"desktop_workspaces", Run::Async, {}, false, Managed::None, nullptr},
        {"desktop_pick_workspace_and_add", Run::Async, {}, false, Managed::None, nullptr},
        {"desktop_qualify_workspace", Run::Async, {{"workspaceId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_remove_workspace", Run::Async, {{"workspaceId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_set_workspace_execution", Run::Async, {{"workspaceId", A::Str}, {"enabled", A::Bool}}, false, Managed::None, nullptr},
        {"desktop_set_workspace_git", Run::Async, {{"workspaceId", A::Str}, {"mode", A::Str}}, false, Managed::None, nullptr},
        {"desktop_workspace_integrations", Run::Async, {{"workspaceId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_set_workspace_integrations", Run::Async, {{"workspaceId", A::Str}, {"browser", A::Bool}, {"mcp", A::Bool}}, false, Managed::None, nullptr},
        {"desktop_add_browser_origin", Run::Async, {{"workspaceId", A::Str}, {"origin", A::Str}, {"allowLoopback", A::Bool}}, false, Managed::None, nullptr},
        {"desktop_remove_browser_origin", Run::Async, {{"workspaceId", A::Str}, {"origin", A::Str}}, false, Managed::None, nullptr},
        {"desktop_add_mcp_http", Run::Async, {{"workspaceId", A::Str}, {"serverId", A::Str}, {"url", A::Str}, {"allowLocal", A::Bool}}, false, Managed::None, nullptr},
        {"desktop_remove_mcp", Run::Async, {{"workspaceId", A::Str}, {"serverId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_test_mcp", Run::Async, {{"workspaceId", A::Str}, {"serverId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_pick_mcp_executable", Run::Async, {{"workspaceId", A::Str}}, false, Managed::PendingMcpPrograms, nullptr},
        {"desktop_add_mcp_stdio", Run::Async, {{"workspaceId", A::Str}, {"serverId", A::Str}, {"selectionId", A::Str}, {"args", A::StrList}}, false, Managed::PendingMcpPrograms, nullptr},
        {"desktop_mcp_connections", Run::Async, {{"action", A::Str}, {"payload", A::Any, true}}, false, Managed::None, nullptr},
        {"desktop_access_preferences", Run::Async, {}, false, Managed::None, nullptr},
        {"desktop_set_access_preferences", Run::Async, {{"preferences", A::Any}}, false, Managed::None, nullptr},
        {"desktop_prepare_computer", Run::Async, {}, false, Managed::None, nullptr},
        {"desktop_open_call", Run::Async, {{"chatId", A::Str}, {"mode", A::Str}}, false, Managed::None, nullptr},
        {"desktop_omni_voice", Run::Async, {{"chatId", A::Str}, {"requestId", A::Str}, {"audio", A::Str}}, false, Managed::None, nullptr},
        {"desktop_omni_stream_ticket", Run::Async, {{"chatId", A::Str}, {"requestId", A::Str}, {"audio", A::Str}, {"live", A::Any, true}, {"frames", A::Any, true}, {"visualSessionId", A::Str, true}}, false, Managed::None, nullptr},
        {"desktop_omni_duplex_control", Run::Async, {{"chatId", A::Str}, {"action", A::Str}, {"body", A::Any}}, false, Managed::None, nullptr},
        {"desktop_cancel_omni", Run::Async, {{"chatId", A::Str}, {"requestId", A::Str}}, false, Managed::None, nullptr},
        {"desktop_omni_observe", Run::Async, {{"chatId", A::Str}, {"requestId", A::Str}, {"sessionId", A::Str}, {"frames", A::Any, true}, {"reset", A::Bool, true}}, false, Managed::None, nullptr},
        {"desktop_omni_audio", Run::Async, {{"chatId", A::Str}, {"messageId", A::Str}, {"offset", A::UInt, true}}, false, Managed::None, nullptr},
        {"desktop_transcribe_voice", Run::Async, {{"audio", A::Str}}, false, Managed::None, nullptr},
        {"desktop_audio", Run::Async, {{"action", A::Str}, {"playbackId", A::Str, true}, {"generationId", A::Str, true}, {"audio", A::Str, true}, {"outputId", A::Str, true}, {"volume", A::Num, true}, {"visualize", A::Bool, true}}, true, Managed::None, nullptr},
        {"desktop_prepare_call", Run::Async, {{"chatId", A::Str}, {"callId", A::Str}}, true, Managed::None, nullptr},
        {"desktop_omni_duplex_ticket", Run::Async, {{"chatId", A::Str}, {"callId", A::Str, true}}, true, Managed::None, nullptr},
        {"desktop_close_call", Run::Sync, {{"chatId", A::Str}, {"callId", A::Str}, {"sessionId", A::Str, true}, {"playbackId", A::Str, true}}, true, Managed::None, nullptr},
        {"desktop_call_status", Run::Sync, {}, false, Managed::None, nullptr},
        {"desktop_call_updated", Run::Sync, {{"chatId", A::Str}}, true, Managed::None, nullptr},
        {"desktop_computer", Run::Async, {{"action", A::Str}, {"chatId", A::Str, true}, {"mode", A::Str, true}, {"requestId", A::Str, true}, {"allow", A::Bool, true}, {"sourceType", A::Str, true}, {"sourceId", A::Str, true}, {"sessionId", A::Str, true}, {"operationId", A::Str, true}, {"generation", A::UInt, true}, {"args", A::Any, true}}, true, Managed::None, nullptr},
        {"desktop_apply_update", Run::Async, {{"candidateVersion", A::Str}}, false, Managed::PendingDesktopUpdate, nullptr},
        {"desktop_update_status", Run::Async, {}, false, Managed::PendingDesktopUpdate, nullptr},
    };
    // clang-format on
    return commands;
}
}  // namespace

std::span<const CommandSpec> command_table() {
    return table();
}

const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : table())
        if (spec.name == name) return &spec;
    return nullptr;
}

}  // namespace yuvo

// Engineer work commands: manual repository patches, tasks, the task browser and the repository
// browser.
#include "main/dispatch/rows.h"
#include "main/work/undo_patch.h"
#include "main/work/work_bodies.h"

namespace yuvo::rows {

// Ties each command name to its arguments and its handler. The argument names and types must agree
// with what the handler reads: "limit" is A::Int and read with i64, "expectedRevision" is A::UInt
// and read with u64. The names are plain strings, so the compiler does not notice a misspelt one.
// A third value of `true` marks an argument that may be absent, and the handler reads it with an
// opt_ call, as for "handoffCode" or "column". A::Any leaves the type open, which is why
// desktop_task_browser_interact checks for an object itself. A new command needs a row here as
// well as its handler.
std::vector<CommandSpec> work_rows() {
    // clang-format off
    return {
        async_row("desktop_prepare_repository_patch", {{"taskId", A::Str}, {"path", A::Str}, {"expectedSha256", A::Str}, {"text", A::Str}, {"requestId", A::Str}}, &desktop_prepare_repository_patch),
        async_row("desktop_repository_patch_status", {{"taskId", A::Str}, {"operationId", A::Str}}, &desktop_repository_patch_status),
        async_row("desktop_decide_repository_patch", {{"taskId", A::Str}, {"operationId", A::Str}, {"decision", A::Str}, {"expectedVersion", A::Int}, {"operationSha256", A::Str}}, &desktop_decide_repository_patch),
        async_row("desktop_pending_repository_patches", {{"taskId", A::Str}}, &desktop_pending_repository_patches),
        async_row("desktop_review_repository_patch", {{"taskId", A::Str}, {"operationId", A::Str}}, &desktop_review_repository_patch),
        async_row("desktop_tasks", {}, &desktop_tasks),
        async_row("desktop_handoff_preview", {{"code", A::Str}}, &desktop_handoff_preview),
        async_row("desktop_create_task", {{"goal", A::Str}, {"mode", A::Str}, {"workspaceId", A::Str}, {"handoffCode", A::Str, true}}, &desktop_create_task),
        async_row("desktop_task_browser_preview", {{"taskId", A::Str}}, &desktop_task_browser_preview),
        async_row("desktop_task_browser_interact", {{"taskId", A::Str}, {"action", A::Any}}, &desktop_task_browser_interact),
        async_row("desktop_decide_integration_approval", {{"taskId", A::Str}, {"operationId", A::Str}, {"decision", A::Str}, {"expectedVersion", A::Int}, {"operationSha256", A::Str}}, &desktop_decide_integration_approval),
        async_row("desktop_status", {{"taskId", A::Str}}, &desktop_status),
        async_row("desktop_stop_task", {{"taskId", A::Str}}, &desktop_stop_task),
        async_row("desktop_resume_task", {{"taskId", A::Str}, {"expectedRevision", A::UInt}, {"message", A::Str, true}, {"artifactIds", A::StrList, true}}, &desktop_resume_task),
        async_row("desktop_task_file_change", {{"taskId", A::Str}, {"operationId", A::Str}}, &desktop_task_file_change),
        async_row("desktop_undo_preview", {{"taskId", A::Str}, {"operationId", A::Str}, {"exportPatch", A::Bool}}, &desktop_undo_preview),
        async_row("desktop_task_confirmation", {{"taskId", A::Str}, {"mode", A::Str}}, &desktop_task_confirmation),
        async_row("desktop_task_repository", {{"taskId", A::Str}}, &desktop_task_repository),
        async_row("desktop_task_repository_list", {{"taskId", A::Str}, {"path", A::Str}, {"limit", A::Int}}, &desktop_task_repository_list),
        async_row("desktop_task_repository_read", {{"taskId", A::Str}, {"path", A::Str}, {"start", A::Int}, {"limit", A::Int}, {"column", A::UInt32, true}}, &desktop_task_repository_read),
        async_row("desktop_task_repository_search", {{"taskId", A::Str}, {"query", A::Str}, {"path", A::Str}, {"limit", A::Int}}, &desktop_task_repository_search),
        async_row("desktop_task_repository_git", {{"taskId", A::Str}, {"action", A::Str}, {"path", A::Str}, {"limit", A::Int}}, &desktop_task_repository_git),
        async_row("desktop_repository_edit_source", {{"taskId", A::Str}, {"path", A::Str}}, &desktop_repository_edit_source),
    };
    // clang-format on
}

}  // namespace yuvo::rows

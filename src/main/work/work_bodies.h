// The work commands that forward to the local service: each checks its arguments in a fixed
// order (the first failure answers its code and nothing is sent), sends one request and
// answers the service's value unchanged.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// Tasks, hand-off and creation (tasks.cpp).
Result<Json> desktop_tasks(App& app, const Call& call);
Result<Json> desktop_handoff_preview(App& app, const Call& call);
Result<Json> desktop_create_task(App& app, const Call& call);

// Status, stop, resume, confirmation (task_control.cpp).
Result<Json> desktop_status(App& app, const Call& call);
Result<Json> desktop_stop_task(App& app, const Call& call);
Result<Json> desktop_resume_task(App& app, const Call& call);
Result<Json> desktop_task_confirmation(App& app, const Call& call);

// Manual repository patches and integration approval decisions, which share the decision
// (manual_patches.cpp, approval_decision.h).
Result<Json> desktop_prepare_repository_patch(App& app, const Call& call);
Result<Json> desktop_pending_repository_patches(App& app, const Call& call);
Result<Json> desktop_review_repository_patch(App& app, const Call& call);
Result<Json> desktop_decide_repository_patch(App& app, const Call& call);
Result<Json> desktop_repository_patch_status(App& app, const Call& call);
Result<Json> desktop_decide_integration_approval(App& app, const Call& call);

// Repository queries (repository_queries.cpp).
Result<Json> desktop_task_repository(App& app, const Call& call);
Result<Json> desktop_task_repository_list(App& app, const Call& call);
Result<Json> desktop_task_repository_read(App& app, const Call& call);
Result<Json> desktop_task_repository_search(App& app, const Call& call);
Result<Json> desktop_task_repository_git(App& app, const Call& call);
Result<Json> desktop_repository_edit_source(App& app, const Call& call);

// File changes (file_changes.cpp) and the task browser (task_browser.cpp).
Result<Json> desktop_task_file_change(App& app, const Call& call);
Result<Json> desktop_task_browser_preview(App& app, const Call& call);
Result<Json> desktop_task_browser_interact(App& app, const Call& call);

}  // namespace yuvo

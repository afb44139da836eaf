// The work paths under "/v1/work/": tasks, hand-off, manual patches and approvals, the
// project's repository views, file changes and the task browser.
#pragma once

#include "common/result.h"
#include "routes/call.h"

namespace standin {

Routed tasks_index(Service&, const Call&);
Routed handoff_preview(Service&, const Call&);
Routed task_create(Service&, const Call&);
Routed task_status(Service&, const Call&);
Routed task_stop(Service&, const Call&);
Routed task_resume(Service&, const Call&);
Routed task_confirmation(Service&, const Call&);
Routed integration_decision(Service&, const Call&);

Routed patch_prepare(Service&, const Call&);
Routed patch_pending(Service&, const Call&);
Routed patch_review(Service&, const Call&);
Routed patch_decide(Service&, const Call&);
Routed patch_status(Service&, const Call&);

Routed repository_summary(Service&, const Call&);
Routed repository_list(Service&, const Call&);
Routed repository_read(Service&, const Call&);
Routed repository_search(Service&, const Call&);
Routed repository_git(Service&, const Call&);
Routed repository_edit_source(Service&, const Call&);

Routed file_change(Service&, const Call&);
Routed undo_preview(Service&, const Call&);

Routed browser_preview(Service&, const Call&);
Routed browser_interact(Service&, const Call&);

// Shared by the work handlers: the task named by the first path segment, under the world's
// lock with the runs advanced; 404 when there is none.
template <class F>
Routed with_task(Service& service, const Call& call, F&& body);

std::string sha256_hex(std::string_view text);

// A decision on a held-back operation: {decision ("approve" or "deny"), expected_version,
// operation_sha256}, the digest put in lower case (the client may send either case); the
// error text of the 400 otherwise.
yuvo::Result<yuvo::Json> read_decision(const Call& call);

// The recorded change of this task named `id`, or null.
const FileChange* find_change(const World& world, const Task& task, const std::string& id);

// One hunk from the first to the last differing line, "a/" and "b/" headers; an empty
// `before` is a file being added ("--- /dev/null"), and `removes` names "+++ /dev/null", so
// that `git apply` adds or deletes the file rather than leaving it empty.
std::string unified_diff(const std::string& path, const std::string& before,
                         const std::string& after, bool removes = false);

}  // namespace standin

#include "world/runs.h"

namespace standin {

template <class F>
Routed with_task(Service& service, const Call& call, F&& body) {
    World& world = service.world;
    std::lock_guard lock(world.mutex);
    advance(world);
    auto it = world.tasks.find(call.params.at(0));
    if (it == world.tasks.end())
        return Routed{failure(404, "task_not_found: " + call.params.at(0))};
    return body(world, it->second);
}

}  // namespace standin

/*
 * Reads the state of one task and steers it: stop, resume and the confirmation mode. Each command
 * names the task in the path after checking its id, and sends one request.
 */
#include "common/ids.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/settings/ui_locale.h"
#include "main/work/work_bodies.h"

namespace yuvo {

Result<Json> desktop_status(App& app, const Call& call) {
    const auto& task = call.args.str("taskId");
    if (!is_valid_id(task)) return fail("desktop_task_id_invalid");
    return forward_get(app, call, service_path({"work", "tasks", task}));
}

Result<Json> desktop_stop_task(App& app, const Call& call) {
    const auto& task = call.args.str("taskId");
    if (!is_valid_id(task)) return fail("desktop_task_id_invalid");
    // Stopping has no parameters, so the body is an empty object.
    return forward_post(app, call, service_path({"work", "tasks", task, "stop"}), Json::object());
}

Result<Json> desktop_resume_task(App& app, const Call& call) {
    const auto& task = call.args.str("taskId");
    const auto revision = call.args.u64("expectedRevision");
    // Revision 0 is refused like a bad id, with the same code; any other number goes on for the
    // service to compare.
    if (!is_valid_id(task) || revision == 0) return fail("desktop_task_revision_invalid");
    // All four keys are sent every time: an absent message becomes "" and absent artifact ids
    // become an empty list.
    return forward_post(
        app, call, service_path({"work", "tasks", task, "resume"}),
        Json{{"expected_revision", revision},
             {"message", call.args.opt_str("message").value_or("")},
             {"artifact_ids",
              call.args.opt_list("artifactIds").value_or(std::vector<std::string>{})},
             {"ui_locale", ui_locale(app)}});
}

Result<Json> desktop_task_confirmation(App& app, const Call& call) {
    const auto& task = call.args.str("taskId");
    const auto& mode = call.args.str("mode");
    // The mode becomes a path segment below, so just these three exact words are let through.
    if (!is_valid_id(task) || (mode != "ask" && mode != "auto" && mode != "full"))
        return fail("desktop_confirmation_invalid");
    return forward_post(app, call, service_path({"work", "tasks", task, "confirmation", mode}),
                        Json::object());
}

}  // namespace yuvo

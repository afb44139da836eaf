#include "common/ids.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/work/work_bodies.h"

namespace yuvo {

Result<Json> desktop_task_file_change(App& app, const Call& call) {
    const auto& task = call.args.str("taskId");
    const auto& op = call.args.str("operationId");
    if (!is_valid_id(task) || !is_valid_id(op)) return fail("desktop_operation_id_invalid");
    // Passed on whatever its type: the page reads what it needs.
    return forward_get(app, call, service_path({"work", "tasks", task, "changes", op}));
}

}  // namespace yuvo

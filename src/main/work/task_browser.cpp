/*
 * Fetches the preview of a task's browser and passes the page's interactions on to it. An
 * interaction may be any JSON object up to a size limit; its members are not looked at here.
 */
#include "common/ids.h"
#include "common/sorted_json.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/work/work_bodies.h"

namespace yuvo {

namespace {

constexpr std::size_t kMaxActionBytes = 16384;

}  // namespace

Result<Json> desktop_task_browser_preview(App& app, const Call& call) {
    const auto& task = call.args.str("taskId");
    if (!is_valid_id(task)) return fail("desktop_task_id_invalid");
    return forward_get(app, call, service_path({"work", "tasks", task, "browser", "preview"}));
}

Result<Json> desktop_task_browser_interact(App& app, const Call& call) {
    const auto& task = call.args.str("taskId");
    const Json& action = call.args.json("action");
    if (!is_valid_id(task) || !action.is_object())
        return fail("desktop_browser_interaction_invalid");
    // The size is that of the text that goes out: sorted keys, compact.
    std::size_t size = 0;
    try {
        // Writing the value as text can throw, and the catch turns that into the same code as a
        // wrong type. The text serves only for measuring; the request is built from `action`
        // itself.
        size = compact_sorted_text(action).size();
    } catch (const Json::exception&) {
        return fail("desktop_browser_interaction_invalid");
    }
    // Measures the action alone, without the {"action": ...} object put around it below.
    if (size > kMaxActionBytes) return fail("desktop_browser_interaction_invalid");
    return forward_post(app, call, service_path({"work", "tasks", task, "browser", "interact"}),
                        Json{{"action", action}});
}

}  // namespace yuvo

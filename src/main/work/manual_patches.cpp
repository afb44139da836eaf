/*
 * Turns the commands for manual repository patches and integration approvals into single requests
 * to the local service. Preparing and listing share the path from patches_path, POST to the first
 * and GET to the second, while review, status and decision append the operation id to name one
 * patch. Both decision commands build their body with approval_decision and differ only in path
 * and error code. Nothing is remembered between calls, so the page passes the task and operation
 * ids again each time.
 */
#include "common/ids.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/work/approval_decision.h"
#include "main/work/work_bodies.h"
#include "main/work/work_rules.h"

namespace yuvo {

namespace {

// Counted in bytes, not characters: 192 * 1024, and a text of exactly this size still passes.
constexpr std::size_t kMaxPatchTextBytes = 196608;

ServicePath patches_path(const std::string& task) {
    return service_path({"work", "tasks", task, "repository", "manual-patches"});
}

}  // namespace

Result<Json> desktop_prepare_repository_patch(App& app, const Call& call) {
    const auto& task = call.args.str("taskId");
    const auto& path = call.args.str("path");
    // `false` refuses ".", since a patch names a file and not the repository root.
    if (!is_valid_id(task) || !validate_relative_path(path, false))
        return fail("desktop_patch_scope_invalid");
    const auto& digest = call.args.str("expectedSha256");
    const auto& text = call.args.str("text");
    // Only the form of the digest is checked here; it is not compared with any file. An empty text
    // passes, as the size has no lower bound.
    if (!is_hex_digest(digest) || text.size() > kMaxPatchTextBytes)
        return fail("desktop_patch_body_invalid");
    const auto& request = call.args.str("requestId");
    if (!is_valid_request_id(request)) return fail("desktop_patch_request_id_invalid");
    // Exactly as received: no trimming, case folding or line-ending change.
    return forward_post(
        app, call, patches_path(task),
        Json{{"expected_sha256", digest}, {"path", path}, {"request_id", request}, {"text", text}});
}

Result<Json> desktop_pending_repository_patches(App& app, const Call& call) {
    const auto& task = call.args.str("taskId");
    if (!is_valid_id(task)) return fail("desktop_task_id_invalid");
    // The same path that preparing posts to; here the GET method alone makes it a listing.
    return forward_get(app, call, patches_path(task));
}

Result<Json> desktop_review_repository_patch(App& app, const Call& call) {
    const auto& task = call.args.str("taskId");
    const auto& op = call.args.str("operationId");
    if (!is_valid_id(task) || !is_valid_id(op)) return fail("desktop_manual_patch_id_invalid");
    return forward_get(
        app, call,
        service_path({"work", "tasks", task, "repository", "manual-patches", op, "review"}));
}

Result<Json> desktop_decide_repository_patch(App& app, const Call& call) {
    // Checked before any path is built: without a decision nothing is sent, and every fault found
    // in there answers the one code below.
    auto decision = approval_decision(call);
    if (!decision) return fail("desktop_patch_decision_invalid");
    return forward_post(app, call,
                        service_path({"work", "tasks", call.args.str("taskId"), "repository",
                                      "manual-patches", call.args.str("operationId"), "decision"}),
                        *decision);
}

Result<Json> desktop_repository_patch_status(App& app, const Call& call) {
    const auto& task = call.args.str("taskId");
    const auto& op = call.args.str("operationId");
    if (!is_valid_id(task) || !is_valid_id(op)) return fail("desktop_patch_id_invalid");
    return forward_get(app, call,
                       service_path({"work", "tasks", task, "repository", "manual-patches", op}));
}

// Works like desktop_decide_repository_patch, but the operation id is looked up under
// "integrations/approvals", so an id of one kind must not be sent through the other command.
Result<Json> desktop_decide_integration_approval(App& app, const Call& call) {
    auto decision = approval_decision(call);
    if (!decision) return fail("desktop_integration_approval_invalid");
    return forward_post(app, call,
                        service_path({"work", "tasks", call.args.str("taskId"), "integrations",
                                      "approvals", call.args.str("operationId"), "decision"}),
                        *decision);
}

}  // namespace yuvo

/*
 * Answers the page's read-only questions about a task's repository: its summary, a listing, a
 * file's text, a search, git output and the source for an edit. Each command checks its arguments,
 * then sends one GET whose last path part names the view and whose query carries the rest. Numbers
 * out of range are pulled into range and sent, while bad ids, paths and words end the call with an
 * error code. view_path checks nothing itself, so the checks must come before it.
 */
#include <algorithm>

#include "common/ids.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/work/work_bodies.h"
#include "main/work/work_rules.h"

namespace yuvo {

namespace {

// The task id first, then the path: the first failure wins.
std::optional<std::string> task_and_path_error(const Call& call, bool root_allowed) {
    if (!is_valid_id(call.args.str("taskId"))) return "desktop_task_id_invalid";
    if (!validate_relative_path(call.args.str("path"), root_allowed))
        return "desktop_repository_path_invalid";
    return std::nullopt;
}

// Reads the task id from the call again, so the caller must already have checked it.
ServicePath view_path(const Call& call, std::string_view view,
                      std::initializer_list<QueryValue> query) {
    return service_path({"work", "tasks", call.args.str("taskId"), "repository", view}, query);
}

// A limit out of range is corrected, not refused: with `high` 200, a limit of 0 or -5 becomes 1
// and 500 becomes 200. `high` must be at least 1, or std::clamp has no defined result.
std::int64_t clamp_limit(const Call& call, std::int64_t high) {
    return std::clamp<std::int64_t>(call.args.i64("limit"), 1, high);
}

}  // namespace

Result<Json> desktop_task_repository(App& app, const Call& call) {
    const auto& task = call.args.str("taskId");
    if (!is_valid_id(task)) return fail("desktop_task_id_invalid");
    return forward_get(app, call, service_path({"work", "tasks", task, "repository"}));
}

Result<Json> desktop_task_repository_list(App& app, const Call& call) {
    // `true` lets "." through, so the repository root can be listed.
    if (auto error = task_and_path_error(call, true)) return fail(*error);
    return forward_get(
        app, call,
        view_path(call, "list",
                  {text("path", call.args.str("path")), number("limit", clamp_limit(call, 200))}));
}

Result<Json> desktop_task_repository_read(App& app, const Call& call) {
    if (auto error = task_and_path_error(call, false)) return fail(*error);
    // Raised to at least 1, so 0 and negative values read from 1; there is no upper bound here.
    const auto start = std::max<std::int64_t>(call.args.i64("start"), 1);
    // An absent column is sent as 0. The command table declares it as UInt32, so the cast to a
    // signed 64-bit number cannot change the value.
    const auto column = static_cast<std::int64_t>(call.args.opt_u64("column").value_or(0));
    return forward_get(
        app, call,
        view_path(call, "read",
                  {text("path", call.args.str("path")), number("start", start),
                   number("limit", clamp_limit(call, 240)), number("column", column)}));
}

Result<Json> desktop_task_repository_search(App& app, const Call& call) {
    // task_and_path_error is not used because the query is checked between the id and the path:
    // when both query and path are bad, the search code is answered.
    if (!is_valid_id(call.args.str("taskId"))) return fail("desktop_task_id_invalid");
    const auto& query = call.args.str("query");
    // The size is in bytes and the text is not trimmed, so a query of one space is accepted.
    if (query.empty() || query.size() > 256) return fail("desktop_repository_search_invalid");
    if (!validate_relative_path(call.args.str("path"), true))
        return fail("desktop_repository_path_invalid");
    return forward_get(app, call,
                       view_path(call, "search",
                                 {text("q", query), text("path", call.args.str("path")),
                                  number("limit", clamp_limit(call, 120))}));
}

Result<Json> desktop_task_repository_git(App& app, const Call& call) {
    if (!is_valid_id(call.args.str("taskId"))) return fail("desktop_task_id_invalid");
    const auto& action = call.args.str("action");
    // Compared exactly, case included, so no other git action name reaches the service.
    if (action != "status" && action != "diff" && action != "log")
        return fail("desktop_repository_git_action_invalid");
    if (!validate_relative_path(call.args.str("path"), true))
        return fail("desktop_repository_path_invalid");
    return forward_get(app, call,
                       view_path(call, "git",
                                 {text("action", action), text("path", call.args.str("path")),
                                  number("limit", clamp_limit(call, 50))}));
}

Result<Json> desktop_repository_edit_source(App& app, const Call& call) {
    // Only whether there was an error counts: a bad id and a bad path both answer this command's
    // own code.
    if (task_and_path_error(call, false)) return fail("desktop_repository_edit_source_invalid");
    return forward_get(app, call,
                       view_path(call, "edit-source", {text("path", call.args.str("path"))}));
}

}  // namespace yuvo

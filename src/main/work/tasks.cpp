/*
 * Lists the tasks, previews a hand-off code and creates a task. Creation is the involved one: it
 * trims the goal and workspace id, checks them, and adds the hand-off code to the body only when
 * one was given.
 */
#include "common/ids.h"
#include "common/unicode.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/settings/ui_locale.h"
#include "main/work/work_bodies.h"
#include "main/work/work_rules.h"

namespace yuvo {

namespace {

constexpr std::size_t kMaxGoalBytes = 32000;

}  // namespace

Result<Json> desktop_tasks(App& app, const Call& call) {
    return forward_get(app, call, service_path({"work", "tasks"}));
}

Result<Json> desktop_handoff_preview(App& app, const Call& call) {
    const auto& code = call.args.str("code");
    // The code is not trimmed, so a pasted space around it makes it invalid.
    if (!is_valid_handoff_code(code)) return fail("handoff_invalid");
    return forward_post(app, call, service_path({"work", "handoff-preview"}), Json{{"code", code}});
}

Result<Json> desktop_create_task(App& app, const Call& call) {
    const auto goal = trim_unicode_white_space(call.args.str("goal"));
    // Measured after trimming: a goal of white space alone is empty and refused, and outer spaces
    // do not count towards the 32000 bytes.
    if (goal.empty() || goal.size() > kMaxGoalBytes) return fail("desktop_work_goal_invalid");
    if (call.args.str("mode") != "auto") return fail("desktop_work_mode_invalid");
    const auto workspace = trim_unicode_white_space(call.args.str("workspaceId"));
    // An empty workspace id is valid and is sent as "", unless a hand-off code comes with it.
    if (!workspace.empty() && !is_valid_id(workspace)) return fail("desktop_workspace_id_invalid");
    Json body = {{"goal", std::string(goal)},
                 {"mode", "auto"},
                 {"ui_locale", ui_locale(app)},
                 {"workspace_id", std::string(workspace)}};
    // Without a code the key is left out of the body altogether; an empty string counts as given
    // and fails the code rule.
    if (auto code = call.args.opt_str("handoffCode")) {
        // One code for both faults: a hand-off needs a valid code and a project.
        if (!is_valid_handoff_code(*code) || workspace.empty())
            return fail("handoff_project_required");
        body["handoff_code"] = *code;
    }
    return forward_post(app, call, service_path({"work", "tasks"}), body);
}

}  // namespace yuvo

/*
 * Asks the user for a folder in the native dialog, derives a display name from its path and posts
 * both to the service as a new workspace.
 */
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/native_dialog.h"
#include "main/settings/localized_text.h"
#include "main/workspaces/workspace_bodies.h"
#include "main/workspaces/workspace_rules.h"

namespace yuvo {

Result<Json> desktop_pick_workspace_and_add(App& app, const Call& call) {
    host::DialogSpec spec;
    spec.kind = host::DialogKind::OpenFolder;
    spec.title = localized_text(app, "Разрешить YuvoAI доступ к проекту",
                                "Allow YuvoAI to access a project");
    spec.parent_label = "";
    // No time limit: the user decides, and nothing else waits on this worker.
    const auto answer = wait_for_dialog(app, std::move(spec));
    // Closing the dialog without a choice is a normal outcome: the page gets "cancelled" and no
    // request is sent.
    if (!answer || answer->empty()) return Json{{"cancelled", true}, {"ok", true}};
    const host::DialogEntry& entry = answer->front();
    if (!entry.local) return fail("desktop_workspace_path_invalid");
    // Also validates the path, so it must come before the request. For "/home/me/app/" the name is
    // "app"; for "/" it is "Project".
    auto name = workspace_display_name(entry.path);
    if (!name) return fail(name.error());
    return forward_post(app, call, service_path({"workspaces"}),
                        Json{{"display_name", *name}, {"path", entry.path}});
}

}  // namespace yuvo

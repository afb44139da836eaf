/*
 * Fetches the reverse patch of a change, then either answers the preview without the patch text or
 * saves that text to a file. For saving, the user picks a target in a dialog, the target is
 * checked, and save_patch_file creates it. The write step is passed in from outside, so the
 * failure path can be run with a writer that fails.
 */
#include "main/work/undo_patch.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/ids.h"
#include "common/unique_fd.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/native_dialog.h"
#include "main/settings/localized_text.h"

namespace yuvo {

namespace {

constexpr const char* kSaveFailed = "desktop_undo_save_failed";

}  // namespace

bool write_and_flush(int fd, std::string_view bytes) {
    // fsync runs only after a full write; a failure of either reports false, which makes
    // save_patch_file remove the file.
    return write_all(fd, bytes) && ::fsync(fd) == 0;
}

// "/tmp/a.patch" passes; "/tmp/.patch", "/tmp/a.PATCH" and "/tmp/a.patch/" do not, the last
// because its file name is empty.
bool is_patch_target(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    const auto name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "patch";
}

Result<void> save_patch_file(const std::string& path, std::string_view text,
                             const PatchWrite& write) {
    // O_EXCL makes open fail when the name already exists, even as a symbolic link. The mode 0666
    // is narrowed by the process's umask.
    UniqueFd fd(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd) return fail(kSaveFailed);
    if (!write(fd.get(), text)) {
        fd.reset();
        // O_EXCL made this file ours, so removing it takes nothing of the user's.
        ::unlink(path.c_str());
        return fail(kSaveFailed);
    }
    fd.reset();
    return {};
}

Result<Json> undo_preview(App& app, const Call& call, const PatchWrite& write) {
    const auto& task = call.args.str("taskId");
    const auto& op = call.args.str("operationId");
    if (!is_valid_id(task) || !is_valid_id(op)) return fail("desktop_operation_id_invalid");

    auto answer =
        read_get(app, call, service_path({"work", "tasks", task, "changes", op, "undo-preview"}));
    if (!answer) return fail(answer.error());
    Json preview = std::move(*answer);
    if (!preview.is_object()) return fail("desktop_undo_incomplete");
    auto patch_key = preview.find("patch");
    if (patch_key == preview.end()) return fail("desktop_undo_incomplete");
    // Moved out before the erase, which destroys the element and invalidates the iterator.
    Json patch = std::move(*patch_key);
    preview.erase(patch_key);
    // The page gets the preview without "patch", so the patch text leaves this function only
    // through the saved file.
    if (!call.args.boolean("exportPatch")) return preview;

    host::DialogSpec spec;
    spec.kind = host::DialogKind::SaveFile;
    spec.title = localized_text(app, "Сохранить обратный патч", "Save reverse patch");
    spec.default_name = "yuvo-undo-" + op + ".patch";
    spec.parent_label = "";
    auto chosen = wait_for_dialog(app, std::move(spec));
    // A dialog that fails and one closed without a choice give the same answer, a normal result
    // and not an error.
    if (!chosen || chosen->empty()) return Json{{"cancelled", true}};
    const host::DialogEntry& target = chosen->front();
    if (!target.local) return fail("desktop_artifact_target_invalid");
    if (!is_patch_target(target.path)) return fail("desktop_undo_patch_extension");
    // Must come before get_ref below, which needs the value to be a string.
    if (!patch.is_string()) return fail("desktop_undo_incomplete");
    if (auto saved = save_patch_file(target.path, patch.get_ref<const std::string&>(), write);
        !saved)
        return fail(saved.error());
    return Json{{"saved", true}};
}

Result<Json> desktop_undo_preview(App& app, const Call& call) {
    return undo_preview(app, call, &write_and_flush);
}

}  // namespace yuvo

// The reverse patch of a recorded file change: previewed for the page, or written by the
// client itself into a new ".patch" file that the user chooses.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/dispatch/call.h"

namespace yuvo {

// Puts all of `bytes` into the open file `fd` and flushes it to the disk; false on failure.
using PatchWrite = std::function<bool(int fd, std::string_view bytes)>;

// write_all, then fsync.
bool write_and_flush(int fd, std::string_view bytes);

// An absolute path whose file name has the extension "patch", exactly: the part after the
// name's last ".", where a "." that begins the name starts no extension.
bool is_patch_target(std::string_view path);

// Creates `path` as a new file (an existing one is never replaced) and writes `text` with
// `write`. When writing fails the file this call created is removed again, so that no
// truncated patch is left for `git apply` to take in part. Error: "desktop_undo_save_failed".
Result<void> save_patch_file(const std::string& path, std::string_view text,
                             const PatchWrite& write);

// `desktop_undo_preview` with its write step given.
Result<Json> undo_preview(App& app, const Call& call, const PatchWrite& write);

// The command: writes with write_and_flush.
Result<Json> desktop_undo_preview(App& app, const Call& call);

}  // namespace yuvo

// An update package that was downloaded, verified and staged, waiting to be installed.
// Dropping it closes the staged file, whose name was removed when it was staged, so the
// package disappears with it and nothing else has to be undone.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "common/unique_fd.h"

namespace yuvo {

// What a check found: the published version and where and how its package is signed. The
// before-exit hook travels with the record so that whoever installs it later, the apply
// command or the quit path, runs it right before the files are swapped.
struct UpdateRecord {
    std::string version;          // the candidate version
    std::string current_version;  // the running version the check reported
    std::string url;              // the package address
    std::string signature;        // base64 of the minisign signature file
    std::chrono::milliseconds download_limit{0};
    bool relaunch = false;  // start the client again after installing
    std::function<void()> before_exit;
};

struct StagedUpdate {
    UpdateRecord update;
    std::string channel;  // the update channel the check ran for
    UniqueFd package;     // the staged file; closing it removes the package
};

// The managed record: one slot, empty or holding one staged update.
using PendingDesktopUpdate = Guarded<std::optional<StagedUpdate>>;

}  // namespace yuvo

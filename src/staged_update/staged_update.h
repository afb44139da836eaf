// An update package that was downloaded, verified and staged, waiting to be installed.
// Dropping it closes the staged file, whose name was removed when it was staged, so the
// package disappears with it and nothing else has to be undone.
#pragma once

#include <optional>
#include <string>

#include "common/guarded.h"

namespace yuvo {

class StagedFile {
  public:
    StagedFile() = default;
    explicit StagedFile(int fd) : fd_(fd) {}
    ~StagedFile();
    StagedFile(StagedFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

struct StagedUpdate {
    std::string candidate_version;
    std::string channel;       // the update channel the check ran for
    std::string package_kind;  // how the package is installed
    StagedFile file;
};

// The managed record: one slot, empty or holding one staged update.
using PendingDesktopUpdate = Guarded<std::optional<StagedUpdate>>;

}  // namespace yuvo

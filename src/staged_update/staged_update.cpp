/*
 * Owns one descriptor: destruction closes it, and move assignment closes the old one before taking
 * over the other's.
 */
#include "staged_update/staged_update.h"

#include <unistd.h>

namespace yuvo {

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

}  // namespace yuvo

/*
 * Checks a descriptor owner on real pipes by asking the kernel, after moves, resets, releases and
 * the end of a scope, whether the raw number is still open.
 */
#include "common/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace yuvo {
namespace {

bool is_open(int fd) {
    // EBADF alone means closed. A later open can reuse the number, so nothing may be opened
    // between the close and this check.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

struct Pipe {
    UniqueFd read, write;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

TEST(UniqueFd, ClosesOnceWhenTheLastOwnerGoes) {
    int raw = -1;
    {
        Pipe p;
        raw = p.read.get();
        UniqueFd moved(std::move(p.read));
        EXPECT_FALSE(p.read);
        EXPECT_EQ(moved.get(), raw);
        UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(moved);
        EXPECT_TRUE(is_open(raw));
        auto& self = assigned;
        assigned = std::move(self);  // self-assignment keeps it open
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, ResetClosesTheOldDescriptorAndReleaseKeepsItOpen) {
    Pipe p;
    int first = p.read.get();
    int second = p.write.release();
    EXPECT_FALSE(p.write);
    // The read side closes its own end and takes over the released one, so `second` has one owner
    // again.
    p.read.reset(second);
    EXPECT_FALSE(is_open(first));
    EXPECT_TRUE(is_open(second));
    EXPECT_EQ(p.read.release(), second);
    EXPECT_TRUE(is_open(second));
    ::close(second);
    UniqueFd empty;
    EXPECT_EQ(empty.get(), -1);
    empty.reset();  // closing nothing is fine
}

}  // namespace
}  // namespace yuvo

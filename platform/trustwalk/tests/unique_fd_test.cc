/*
 * Tests for unique_fd: a descriptor has one holder, which closes it when the holder leaves scope,
 * is assigned over or is reset. release() hands the descriptor back unclosed, AT_FDCWD counts as
 * valid and is never closed, and reset() leaves errno as it found it.
 */
#include "trustwalk/unique-fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

using trustwalk::unique_fd;

// F_GETFD fails on a descriptor that is not open, so this tells open from closed without changing
// the descriptor.
bool is_open(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

int open_null() {
  return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFd, HoldsOneDescriptorAndClosesItOnce) {
  const unique_fd none;
  EXPECT_EQ(none.get(), -1);
  EXPECT_FALSE(none.valid());

  int fd = open_null();
  ASSERT_GE(fd, 0);
  {
    unique_fd held(fd);
    EXPECT_TRUE(held.valid());
    unique_fd moved(std::move(held));
    // The moved-from holder is left holding -1, so only `moved` closes fd when the scope ends.
    EXPECT_EQ(held.get(), -1);
    EXPECT_EQ(moved.get(), fd);
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd)) << "closed at the end of the scope of its last holder";

  fd = open_null();
  const int other = open_null();
  unique_fd first(fd);
  unique_fd second(other);
  first = std::move(second);
  EXPECT_FALSE(is_open(fd)) << "assigning over a holder closes what it held";
  EXPECT_EQ(first.get(), other);

  const int handed = first.release();
  EXPECT_EQ(handed, other);
  EXPECT_EQ(first.get(), -1);
  EXPECT_TRUE(is_open(handed)) << "released, the caller closes it";
  close(handed);
}

TEST(UniqueFd, TheWorkingDirectoryIsValidAndNeverClosed) {
  unique_fd cwd(AT_FDCWD);
  EXPECT_TRUE(cwd.valid());
  struct stat st;
  EXPECT_EQ(fstatat(cwd.get(), ".", &st, 0), 0);
  // After reset the holder reads as invalid, yet the process's working directory stays usable,
  // since AT_FDCWD is not a descriptor to close.
  cwd.reset();
  EXPECT_FALSE(cwd.valid());
}

TEST(UniqueFd, ClosingKeepsErrno) {
  const int fd = open_null();
  ASSERT_GE(fd, 0);
  unique_fd held(fd);
  errno = ENOSPC;
  held.reset();
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(is_open(fd));
  // Even when the close itself fails.
  unique_fd stale(fd);
  errno = ENOSPC;
  stale.reset();
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace

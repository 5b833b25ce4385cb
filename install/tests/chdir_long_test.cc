/*
 * Checks change_dir_long, which reaches a directory whose name is too long for one chdir, and the
 * cwd_save, cwd_restore and cwd_release calls. SetUp builds a deep chain under a temporary
 * directory and records the inode of its last directory. Each case compares the working
 * directory's inode with that, and checks that the open descriptors and the name's bytes are the
 * same before and after the call.
 */
#include "lib/chdir-long.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "fixtures.h"
#include "testing/runner.h"

namespace {

// Longer than the kernel takes in one change of directory.
constexpr size_t kDeepNameLength = 5000;

// Counts entries of /proc/self/fd, skipping `.' and `..'; the stream's own descriptor is counted
// in every call, so before and after counts still compare.
size_t open_descriptors() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

ino_t inode_of_cwd() {
  struct stat st;
  stat(".", &st);
  return st.st_ino;
}

class ChangeDirLong : public ::testing::Test {
 protected:
  void SetUp() override {
    deep = install_test::make_deep_chain(dir.path(), kDeepNameLength, 200);
    // The inode of the deepest directory, reached by relative steps below 4096 bytes.
    std::string half = deep.substr(0, deep.find('/', deep.size() / 2));
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ASSERT_EQ(chdir(half.c_str()), 0);
    ASSERT_EQ(chdir(deep.substr(half.size() + 1).c_str()), 0);
    deep_inode = inode_of_cwd();
    ASSERT_EQ(chdir("/"), 0);
  }
  kit_test::temp_dir dir;
  std::string deep;
  ino_t deep_inode = 0;
};

TEST_F(ChangeDirLong, ReachesDirectoriesTooDeepForOneChange) {
  struct Case {
    std::string name;
    std::string start;
  } cases[] = {
      {deep, dir.path()},
      {dir.path() + "/" + deep, "/"},
      {"/" + dir.path() + "//" + deep + "/", "/"},  // runs of slashes, three at the start
      {"/" + dir.path() + "/" + deep, "/"},         // two at the start
  };
  for (const Case& c : cases) {
    ASSERT_EQ(chdir(c.start.c_str()), 0);
    // Plain chdir must refuse the whole name first, so success below is the function's own doing.
    ASSERT_EQ(chdir(c.name.c_str()), -1) << "the kernel takes it in one piece";
    ASSERT_EQ(errno, ENAMETOOLONG);
    size_t descriptors = open_descriptors();
    // A copy, since the function gets writable bytes of the name and must leave them as it found
    // them.
    std::string name = c.name;
    EXPECT_EQ(change_dir_long(name.data()), 0) << strerror(errno);
    EXPECT_EQ(inode_of_cwd(), deep_inode);
    EXPECT_EQ(name, c.name) << "the name is put back";
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

TEST_F(ChangeDirLong, FailuresKeepErrnoAndLeaveNothingOpen) {
  std::string no_slash_window = deep.substr(0, 201) + std::string(4500, 'q');
  std::string missing = deep.substr(0, deep.size() - 1) + "?";
  struct Case {
    std::string name;
    int error;
  } cases[] = {
      {"no-such-dir", ENOENT},                // short: the kernel's answer as it is
      {std::string(300, 'q'), ENAMETOOLONG},  // shorter than the kernel's limit, one component
      {std::string(kDeepNameLength, 'q'), ENAMETOOLONG},
      {no_slash_window, ENAMETOOLONG},  // 259 bytes after a cut without '/'
      {missing, ENOENT},
      {"//" + std::string(kDeepNameLength, 'q'), ENAMETOOLONG},
      {std::string(kDeepNameLength, '/') + "x", ENOENT},
  };
  // Start in the temporary directory: relative names resolve there, and after each failure the
  // working directory must still be it.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  for (const Case& c : cases) {
    size_t descriptors = open_descriptors();
    std::string name = c.name;
    errno = 0;
    EXPECT_EQ(change_dir_long(name.data()), -1) << c.name.substr(0, 40);
    EXPECT_EQ(errno, c.error) << c.name.substr(0, 40);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(inode_of_cwd(), [&] {
      struct stat st;
      stat(dir.path().c_str(), &st);
      return st.st_ino;
    }()) << "the working directory stays";
  }
}

// Directories that may be searched but not read must still be passed by an unprivileged user; the
// child's exit codes 3, 4 and 5 tell which step failed.
TEST_F(ChangeDirLong, SearchOnlyDirectoriesAsUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  kit_test::user nobody = kit_test::unprivileged_user();
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  // Every directory of the chain may be searched but not read.
  int fd = open(dir.path().c_str(), O_PATH | O_DIRECTORY);
  // Each component is changed and opened relative to its parent's O_PATH descriptor, so no long
  // name is ever handed to the kernel.
  for (size_t start = 0; start < deep.size();) {
    size_t end = std::min(deep.find('/', start), deep.size());
    std::string piece = deep.substr(start, end - start);
    ASSERT_EQ(fchmodat(fd, piece.c_str(), 0711, 0), 0);
    int next = openat(fd, piece.c_str(), O_PATH | O_DIRECTORY);
    close(fd);
    fd = next;
    start = end + 1;
  }
  close(fd);
  std::string target = dir.path() + "/" + deep;
  ino_t expected = deep_inode;
  auto outcome = install_test::run_in_child([&] {
    if (!install_test::become(nobody.uid, nobody.gid)) _exit(3);
    std::string copy = target;
    if (change_dir_long(copy.data()) != 0) _exit(4);
    _exit(inode_of_cwd() == expected ? 0 : 5);
  });
  EXPECT_EQ(outcome.status, 0);
}

// cwd_save records the full name of a directory too deep for one chdir, and cwd_restore returns
// there from `/'; cwd_release frees the name and sets it to null.
TEST_F(ChangeDirLong, SavesAndRestoresADeepWorkingDirectory) {
  std::string name = dir.path() + "/" + deep;
  ASSERT_EQ(change_dir_long(name.data()), 0);
  cwd_record saved;
  ASSERT_EQ(cwd_save(&saved), 0);
  EXPECT_EQ(std::string(saved.name), name);
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(cwd_restore(&saved), 0);
  EXPECT_EQ(inode_of_cwd(), deep_inode);
  cwd_release(&saved);
  EXPECT_EQ(saved.name, nullptr);
}

// Runs in a child so the test process never sits in a removed directory; saving then fails with
// ENOENT and records no name.
TEST(CurrentDirName, RemovedWorkingDirectoryHasNoName) {
  kit_test::temp_dir dir;
  auto outcome = install_test::run_in_child([&] {
    std::string gone = dir / "gone";
    if (mkdir(gone.c_str(), 0755) != 0 || chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0)
      _exit(3);
    cwd_record record;
    _exit(cwd_save(&record) == -1 && record.name == nullptr && errno == ENOENT ? 0 : 4);
  });
  EXPECT_EQ(outcome.status, 0);
}

}  // namespace

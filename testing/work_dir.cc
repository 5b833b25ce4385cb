/*
 * Each fixture helper turns a relative name into a path inside the fixture's `temp_dir` with `at`.
 * It then forwards to the file helpers in runner.h or to the matching system call, reporting a
 * failure as a gtest failure.
 */
#include "testing/work_dir.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace kit_test {

void work_dir_test::write(const std::string& name, const std::string& data, int mode) const {
  write_file(at(name), data, mode);
}

std::string work_dir_test::read(const std::string& name) const {
  return read_file(at(name));
}

bool work_dir_test::exists(const std::string& name) const {
  return kit_test::exists(at(name));
}

void work_dir_test::mkdir(const std::string& name, mode_t mode) const {
  // The ASSERT returns from this helper only, not from the test. The chmod undoes the umask: asked
  // for 0777 under umask 022, mkdir makes 0755, and the chmod then sets 0777.
  ASSERT_EQ(::mkdir(at(name).c_str(), mode), 0) << name;
  ASSERT_EQ(::chmod(at(name).c_str(), mode), 0) << name;
}

void work_dir_test::symlink(const std::string& target, const std::string& name) const {
  ASSERT_EQ(::symlink(target.c_str(), at(name).c_str()), 0) << name;
}

struct stat work_dir_test::lstat(const std::string& name) const {
  struct stat st {};
  EXPECT_EQ(::lstat(at(name).c_str(), &st), 0) << name;
  return st;
}

mode_t work_dir_test::mode_of(const std::string& name) const {
  // 07777 drops the file type and keeps the set-id, sticky and permission bits: a directory with
  // st_mode 040755 gives 0755.
  return lstat(name).st_mode & 07777;
}

std::string work_dir_test::link_target(const std::string& name) const {
  char buf[4096];
  // readlink adds no terminating NUL, so the string is built from the length it returns. A
  // failure, such as a name that is no link, gives an empty string.
  ssize_t n = ::readlink(at(name).c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, n);
}

std::vector<std::string> work_dir_test::listing() const {
  std::vector<std::string> names;
  // Paths are full, dir.path() included, so only listings from the same fixture compare.
  // is_symlink is tested first, so a link to a directory is marked "@", not "/".
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    names.push_back(e.path().string() + (e.is_symlink() ? "@" : e.is_directory() ? "/" : ""));
  }
  // Sorting makes the unspecified order of the directory iteration comparable between two
  // listings.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kit_test

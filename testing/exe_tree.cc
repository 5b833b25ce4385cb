/*
 * Builds the fixture tree; the first ASSERT_EQ that fails returns at once and leaves the tree only
 * partly made.
 */
#include "testing/exe_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/runner.h"

namespace kit_test {

void make_exe_tree(const std::string& dir) {
  const std::string at = dir + "/";
  write_file(at + "prog.exe", "exe");
  write_file(at + "both", "plain");
  write_file(at + "both.exe", "exe");
  write_file(at + "plain", "plain");
  write_file(at + "a.ex.exe", "");
  ASSERT_EQ(symlink("plain", (at + "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (at + "dangling").c_str()), 0);
  ASSERT_EQ(symlink("plain", (at + "shortcut.exe").c_str()), 0);
  ASSERT_EQ(mkdir((at + "sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((at + "sub.exe").c_str(), 0755), 0);
}

}  // namespace kit_test

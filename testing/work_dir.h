// The fixture base of tests that make files in a fresh temporary directory and look at what a
// program left there. Names are relative to the directory; a step that fails is a test failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/runner.h"

namespace kit_test {

class work_dir_test : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return dir / name; }
  void write(const std::string& name, const std::string& data, int mode = 0644) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // A directory with exactly `mode`, whatever the umask.
  void mkdir(const std::string& name, mode_t mode = 0755) const;
  void symlink(const std::string& target, const std::string& name) const;
  // The name's own status (a link is not followed); zeros when it cannot be had.
  struct stat lstat(const std::string& name) const;
  // The permission bits of lstat, set-id and sticky bits included.
  mode_t mode_of(const std::string& name) const;
  // What a symbolic link points to; empty when the name is no link.
  std::string link_target(const std::string& name) const;
  // Every path below the directory, sorted, directories marked "/" and links "@": compared
  // before and after a run, it shows that the run changed nothing.
  std::vector<std::string> listing() const;

  temp_dir dir;
};

}  // namespace kit_test

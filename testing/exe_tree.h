// The fixture tree of the runtime's name rules, shared by the tests of the name-rule layer and of
// install's name operations.
#pragma once

#include <string>

#include "testing/work_dir.h"

namespace kit_test {

// Makes, in the existing directory `dir`:
//   prog.exe ("exe")                   prog exists only through the ".exe" rule
//   both ("plain"), both.exe ("exe")   a name stored as itself and as NAME.exe
//   plain ("plain")                    a name stored only as itself
//   a.ex.exe (empty)                   a.ex, a name of four bytes, through the ".exe" rule
//   link -> plain, dangling -> nowhere, shortcut.exe -> plain
//                                      links, one of them found only through the ".exe" rule
//   sub/, sub.exe/                     a directory beside a twin with ".exe"
// A step that fails is a fatal test failure: call it in ASSERT_NO_FATAL_FAILURE.
void make_exe_tree(const std::string& dir);

// A work directory that starts with the tree above.
class exe_tree_test : public work_dir_test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_exe_tree(dir.path())); }
};

}  // namespace kit_test

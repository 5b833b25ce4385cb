// Fixtures of install's module tests: deep directories, and running a piece of code in a child
// process (for calls that end the run, change the working directory or need another user).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/child.h"

namespace install_test {

// Child runs come from the shared test support.
using kit_test::become;
using kit_test::run_in_child;

// Makes a chain of directories below `base`, with components of `component` bytes, until its
// relative name is at least `length` bytes long, and returns that name. With `deepest`, the
// deepest directory stays open there.
inline std::string make_deep_chain(const std::string& base, size_t length, size_t component,
                                   int* deepest = nullptr) {
  std::string name;
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
  for (char c = 'a'; name.size() < length; c = c == 'z' ? 'a' : c + 1) {
    std::string piece(component, c);
    EXPECT_EQ(mkdirat(fd, piece.c_str(), 0755), 0);
    int next = openat(fd, piece.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    name += (name.empty() ? "" : "/") + piece;
  }
  if (deepest != nullptr) {
    *deepest = fd;
  } else {
    close(fd);
  }
  return name;
}

}  // namespace install_test

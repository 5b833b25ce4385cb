// Fixtures of install's module tests: running a piece of code in a child process (for calls
// that end the run, change the working directory or need another user) and deep directories.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace install_test {

struct ChildOutcome {
  int status = -1;  // exit status; -1 when a signal ended the child
  std::string err;  // what it wrote on standard error
};

// Runs `body` in a forked child with standard error on a pipe; a body that returns ends the
// child with status 0.
inline ChildOutcome run_in_child(const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  ChildOutcome outcome;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) outcome.err.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// In a child: becomes `uid`/`gid` with no supplementary groups; false when that fails.
inline bool become(uid_t uid, gid_t gid) {
  return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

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

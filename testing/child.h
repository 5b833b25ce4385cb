// Running a piece of a test in a forked child: for calls that end the process, change the
// working directory, or must run as another user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace kit_test {

struct child_outcome {
  int status = -1;  // exit status; -1 when a signal ended the child
  std::string err;  // what it wrote on standard error
};

// Runs `body` in a forked child with standard error on a pipe; a body that returns ends the
// child with status 0.
child_outcome run_in_child(const std::function<void()>& body);

// In a child: becomes `uid`/`gid` with no supplementary groups; false when that fails.
bool become(uid_t uid, gid_t gid);

}  // namespace kit_test

// Starting a program found along PATH, and waiting for it (or not) as spawnvp_wrapper's mode says.
//
// The program receives the argument vector as it stands: the POSIX spawn call passes a vector,
// not one command line, so the Windows command-line quoting of quotearg has nothing to do and is
// not called. It also receives the descriptors the caller names, moved into place, and the
// default broken-pipe action (an interrupt that man ignores stays ignored, one that man catches
// has its default action), and stays in man's process group. The result is its exit status,
// 128 + the signal that ended it, or -1 when it cannot be started.
#include "src/win32/execvw.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace {

// The spawn attributes, which here only reset signal actions in the child; `ready` once they are
// initialised, and then destroyed with the object.
struct spawn_attributes {
  posix_spawnattr_t attr;
  bool ready = false;
  spawn_attributes() { ready = posix_spawnattr_init(&attr) == 0; }
  ~spawn_attributes() {
    if (ready) posix_spawnattr_destroy(&attr);
  }
  spawn_attributes(const spawn_attributes&) = delete;
  spawn_attributes& operator=(const spawn_attributes&) = delete;
};

// The descriptor moves of the started program; released when the spawn is over.
struct spawn_actions {
  posix_spawn_file_actions_t actions;
  bool ready = false;
  spawn_actions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
  ~spawn_actions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
  spawn_actions(const spawn_actions&) = delete;
  spawn_actions& operator=(const spawn_actions&) = delete;
};

}  // namespace

int spawnvp_wrapper(int mode, const char* filename, char* const argv[],
                    std::span<const spawn_descriptor> descriptors) {
  if ((mode != kSpawnWait && mode != kSpawnNoWait) || filename == nullptr || argv == nullptr ||
      argv[0] == nullptr) {
    errno = EINVAL;
    return -1;
  }

  // The child starts with the default broken-pipe action, whatever man does with it meanwhile;
  // an interrupt that man catches has its default action there too, while one that man's caller
  // ignored stays ignored. It stays in man's process group so that an interrupt from the
  // terminal reaches it.
  spawn_attributes spawn;
  if (!spawn.ready) return -1;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (posix_spawnattr_setsigdefault(&spawn.attr, &defaults) != 0 ||
      posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGDEF) != 0)
    return -1;
  spawn_actions moves;
  if (!moves.ready) return -1;
  int highest = STDERR_FILENO;
  for (const spawn_descriptor& d : descriptors) {
    if (posix_spawn_file_actions_adddup2(&moves.actions, d.from, d.to) != 0) return -1;
    highest = std::max(highest, d.to);
  }
  // Nothing else of man's reaches the program, neither what man opened nor what it inherited.
  // Closing a descriptor that is not open is no failure of the spawn.
  for (int fd = STDERR_FILENO + 1; fd < highest; ++fd) {
    const bool given = std::any_of(descriptors.begin(), descriptors.end(),
                                   [fd](const spawn_descriptor& d) { return d.to == fd; });
    if (!given && posix_spawn_file_actions_addclose(&moves.actions, fd) != 0) return -1;
  }
  if (posix_spawn_file_actions_addclosefrom_np(&moves.actions, highest + 1) != 0) return -1;

  // With SIGCHLD ignored (inherited from whoever started man) the child would be reaped before
  // it could be waited for; the default action is in force for the time of the wait.
  struct sigaction child_default = {};
  struct sigaction previous_child = {};
  child_default.sa_handler = SIG_DFL;
  sigemptyset(&child_default.sa_mask);
  sigaction(SIGCHLD, &child_default, &previous_child);

  // What man wrote so far must come before the program's output.
  fflush(stdout);
  fflush(stderr);

  pid_t pid = 0;
  const int spawn_error = posix_spawnp(&pid, filename, &moves.actions, &spawn.attr, argv, environ);
  if (mode == kSpawnNoWait) {
    sigaction(SIGCHLD, &previous_child, nullptr);
    if (spawn_error == 0) return pid;
    errno = spawn_error;
    return -1;
  }
  int result = -1;
  if (spawn_error == 0) {
    int status = 0;
    pid_t waited;
    // An interrupt only marks the run; the program keeps the terminal until it ends.
    do {
      waited = waitpid(pid, &status, 0);
    } while (waited == -1 && errno == EINTR);
    if (waited == pid) {
      if (WIFEXITED(status))
        result = WEXITSTATUS(status);
      else if (WIFSIGNALED(status))
        result = kSignalStatusBase + WTERMSIG(status);
    }
  } else {
    errno = spawn_error;
  }
  sigaction(SIGCHLD, &previous_child, nullptr);
  return result;
}

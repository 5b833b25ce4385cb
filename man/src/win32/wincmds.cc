// The POSIX shell that runs man's commands: chosen at the first command, then kept.
#include "src/win32/wincmds.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "src/win32/execvw.h"

namespace {

// Only POSIX shells run man's command lines, which are written in that shell's syntax, and only
// those whose pipelines tell how each stage ended: not ksh93, whose pipes are socket pairs, so
// that a stage whose reader quit fails as any failing program does (with a status such as 1 and
// "Connection reset by peer"), not by a broken pipe.
const char* const candidate_shells[] = {"bash", "pdksh", "zsh", "ash", "sh", nullptr};

// The names under which such a shell is installed. SHELL names the user's login shell, which may
// be of another family (or a program that refuses logins), or ksh93 (under its own name or as
// ksh): such a shell is passed over as if SHELL were unset. Decided by the name, not by starting
// it, so that a run costs no extra start. On the kit's own platform the name may end in ".exe".
const char* const posix_shell_names[] = {"sh",  "bash", "dash", "mksh", "pdksh",
                                         "zsh", "ash",  "yash", "posh"};

constexpr char kProgramSuffix[] = ".exe";

bool is_posix_shell(const char* path) {
  const char* slash = strrchr(path, '/');
  std::string name = slash != nullptr ? slash + 1 : path;
  if (name.ends_with(kProgramSuffix)) name.resize(name.size() - (sizeof kProgramSuffix - 1));
  for (const char* posix : posix_shell_names)
    if (name == posix) return true;
  return false;
}

// The next untried name; null once a shell has started or the list is used up.
const char* const* candidate = candidate_shells;
// The shell in use; SHELL's value is copied, as the environment may change later.
const char* shell = nullptr;
std::string shell_from_environment;

int run_with(const char* commands, std::span<const spawn_descriptor> descriptors) {
  char* const argv[] = {const_cast<char*>(shell), const_cast<char*>("-c"),
                        const_cast<char*>(commands), nullptr};
  return spawnvp_wrapper(kSpawnWait, shell, argv, descriptors);
}

}  // namespace

int win32run_command_sequence(const char* commands, std::span<const spawn_descriptor> descriptors) {
  if (candidate == nullptr) {
    if (shell == nullptr) return -1;
    return run_with(commands, descriptors);
  }
  if (shell == nullptr) {
    const char* from_environment = getenv("SHELL");
    if (from_environment != nullptr && is_posix_shell(from_environment)) {
      shell_from_environment = from_environment;
      shell = shell_from_environment.c_str();
    } else if (*candidate != nullptr) {
      shell = *candidate++;
    }
  }
  if (shell == nullptr) {
    candidate = nullptr;
    return -1;
  }
  for (;;) {
    const int result = run_with(commands, descriptors);
    if (result >= 0) {
      candidate = nullptr;
      return result;
    }
    if (*candidate == nullptr) {
      candidate = nullptr;
      shell = nullptr;
      return result;
    }
    shell = *candidate++;
  }
}

void reset_wincmds_for_tests() {
  candidate = candidate_shells;
  shell = nullptr;
  shell_from_environment.clear();
}

// A library the end-to-end tests preload into man to stand in for a system call that fails, or
// for another user's change, at a known moment of a run:
// - with STAND_IN_FSTAT_FAIL set, the first fstat of a descriptor open on a file whose name
//   begins with ".man" (the hidden file a new cat page is written into) fails with EIO;
// - with STAND_IN_SWAP_TO set, STAND_IN_SWAP_FROM (a fifo, say) is renamed onto that name once:
//   right before man starts the first command whose command line holds STAND_IN_SWAP_AT, or, with
//   STAND_IN_SWAP_AFTER set, right after man has waited for that command to end. The system's
//   headers declare fstat as never throwing, which a C++ definition of our own
// would contradict; so only what the definition needs is included, and the rest is found with
// dlsym.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct stat;

namespace {

bool failed_once = false;
bool swapped = false;
pid_t swap_after = 0;  // the command after whose end the swap comes

void swap_now() {
  const char* to = getenv("STAND_IN_SWAP_TO");
  const char* from = getenv("STAND_IN_SWAP_FROM");
  if (swapped || to == nullptr || from == nullptr) return;
  swapped = true;
  if (rename(from, to) != 0) perror("stand-in swap");
}

// Whether the argument vector of a command holds the text STAND_IN_SWAP_AT.
bool holds_swap_mark(char* const argv[]) {
  const char* mark = getenv("STAND_IN_SWAP_AT");
  if (mark == nullptr || swapped || swap_after != 0) return false;
  for (char* const* a = argv; *a != nullptr; ++a)
    if (strstr(*a, mark) != nullptr) return true;
  return false;
}

// Whether `fd` is open on a file whose name begins with ".man".
bool on_hidden_cat_page(int fd) {
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char* slash = strrchr(target, '/');
  return slash != nullptr && strncmp(slash + 1, ".man", 4) == 0;
}

}  // namespace

extern "C" int fstat(int fd, struct stat* st) {
  if (!failed_once && getenv("STAND_IN_FSTAT_FAIL") != nullptr && on_hidden_cat_page(fd)) {
    failed_once = true;
    errno = EIO;
    return -1;
  }
  return reinterpret_cast<int (*)(int, struct stat*)>(dlsym(RTLD_NEXT, "fstat"))(fd, st);
}

extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  const bool marked = holds_swap_mark(argv);
  if (marked && getenv("STAND_IN_SWAP_AFTER") == nullptr) swap_now();
  using real_spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                             const posix_spawnattr_t*, char* const[], char* const[]);
  const int r = reinterpret_cast<real_spawn>(dlsym(RTLD_NEXT, "posix_spawnp"))(pid, file, actions,
                                                                               attr, argv, envp);
  if (marked && r == 0 && getenv("STAND_IN_SWAP_AFTER") != nullptr) swap_after = *pid;
  return r;
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  const pid_t r = reinterpret_cast<pid_t (*)(pid_t, int*, int)>(dlsym(RTLD_NEXT, "waitpid"))(
      pid, status, options);
  if (swap_after != 0 && r == swap_after) {
    swap_after = 0;
    swap_now();
  }
  return r;
}

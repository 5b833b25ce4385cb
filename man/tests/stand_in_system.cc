// A library the end-to-end tests preload into man to stand in for a system call that fails at a
// known moment of a run: with STAND_IN_FSTAT_FAIL set, the first fstat of a descriptor open on a
// file whose name begins with ".man" (the hidden file a new cat page is written into) fails with
// EIO. The system's headers declare fstat as never throwing, which a C++ definition of our own
// would contradict; so only what the definition needs is included, and the rest is found with
// dlsym.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct stat;

namespace {

bool failed_once = false;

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

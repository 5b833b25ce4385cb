// A library the end-to-end tests preload into install to stand in for an older or stricter
// system, and to change a file at a known moment of a run:
//  - syscall(452) (fchmodat2, Linux 6.6) fails with ENOSYS, as before 6.6 or under a filter;
//  - renameat2 with flags fails with EINVAL, as on a file system that does not know them;
//  - with STAND_IN_AFTER=stat or open and STAND_IN_NAME=NAME, the first successful call of that
//    kind on exactly NAME is followed by the rename of STAND_IN_MOVE onto STAND_IN_ONTO (the
//    swap another user could make at that moment).
// The system's headers declare some of these functions as never throwing, which a C++ definition
// of our own would contradict; so only what the definitions need is included, and the rest is
// found with dlsym.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long kFchmodat2 = 452;

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Makes the swap once, after the call `kind` succeeded on `name`.
void after(const char* kind, const char* name) {
  static bool done = false;
  const char* wanted_kind = getenv("STAND_IN_AFTER");
  const char* wanted_name = getenv("STAND_IN_NAME");
  if (done || wanted_kind == nullptr || wanted_name == nullptr || strcmp(kind, wanted_kind) != 0 ||
      strcmp(name, wanted_name) != 0) {
    return;
  }
  done = true;
  const int saved = errno;
  next<int (*)(const char*, const char*)>("rename")(getenv("STAND_IN_MOVE"),
                                                    getenv("STAND_IN_ONTO"));
  errno = saved;
}

}  // namespace

extern "C" {

long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& value : a) value = va_arg(args, long);
  va_end(args);
  if (number == kFchmodat2) {
    errno = ENOSYS;
    return -1;
  }
  return next<long (*)(long, ...)>("syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

// stat itself, under another name in C++ (the name is taken by the record): the record is passed
// on untouched.
int stat_stand_in(const char* name, void* status) __asm__("stat");
int stat_stand_in(const char* name, void* status) {
  const int result = next<int (*)(const char*, void*)>("stat")(name, status);
  if (result == 0) after("stat", name);
  return result;
}

int open(const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  const int fd = next<int (*)(const char*, int, ...)>("open")(name, flags, mode);
  if (fd >= 0) after("open", name);
  return fd;
}

// The same function under the large-file name.
int open64(const char* name, int flags, ...) __attribute__((alias("open")));

}  // extern "C"

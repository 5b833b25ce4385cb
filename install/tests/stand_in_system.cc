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

// Stops on the directory road: with STAND_IN_BEFORE=mkdir, chmod or chown (or STAND_IN_AFTER=mkdir
// or lstat) the first such call on a file whose name, or whose descriptor's name, is STAND_IN_NAME
// or ends in "/STAND_IN_NAME" is preceded (followed) by the rename of STAND_IN_ONTO to
// STAND_IN_ASIDE, when that is set, and of STAND_IN_MOVE onto STAND_IN_ONTO: the swap of a
// directory for a link that the owner of its parent could make at that moment. Give the names to
// rename absolute: the program may change its working directory.
namespace {

bool names_stop_target(const char* name) {
  const char* wanted = getenv("STAND_IN_NAME");
  if (name == nullptr || wanted == nullptr) return false;
  const size_t length = strlen(name);
  const size_t wanted_length = strlen(wanted);
  return strcmp(name, wanted) == 0 ||
         (length > wanted_length && name[length - wanted_length - 1] == '/' &&
          strcmp(name + length - wanted_length, wanted) == 0);
}

void stop(const char* variable, const char* kind, const char* name) {
  static bool done = false;
  const char* wanted_kind = getenv(variable);
  if (done || wanted_kind == nullptr || strcmp(kind, wanted_kind) != 0 ||
      !names_stop_target(name)) {
    return;
  }
  done = true;
  const int saved = errno;
  const auto move = next<int (*)(const char*, const char*)>("rename");
  if (getenv("STAND_IN_ASIDE") != nullptr) move(getenv("STAND_IN_ONTO"), getenv("STAND_IN_ASIDE"));
  move(getenv("STAND_IN_MOVE"), getenv("STAND_IN_ONTO"));
  errno = saved;
}

// The name a descriptor was opened under, as the kernel keeps it.
void stop_at_descriptor(const char* kind, int fd) {
  char link[64] = "/proc/self/fd/";
  char digits[16];
  int count = 0;
  for (unsigned rest = static_cast<unsigned>(fd); count == 0 || rest != 0; rest /= 10) {
    digits[count++] = static_cast<char>('0' + rest % 10);
  }
  char* end = link + strlen(link);
  while (count > 0) *end++ = digits[--count];
  *end = '\0';
  char name[4096];
  const long length =
      next<long (*)(const char*, char*, unsigned long)>("readlink")(link, name, sizeof name - 1);
  if (length < 0) return;
  name[length] = '\0';
  stop("STAND_IN_BEFORE", kind, name);
}

}  // namespace

extern "C" {

int mkdir_stand_in(const char* name, unsigned mode) __asm__("mkdir");
int mkdir_stand_in(const char* name, unsigned mode) {
  stop("STAND_IN_BEFORE", "mkdir", name);
  const int result = next<int (*)(const char*, unsigned)>("mkdir")(name, mode);
  if (result == 0) stop("STAND_IN_AFTER", "mkdir", name);
  return result;
}

int mkdirat_stand_in(int dir, const char* name, unsigned mode) __asm__("mkdirat");
int mkdirat_stand_in(int dir, const char* name, unsigned mode) {
  stop("STAND_IN_BEFORE", "mkdir", name);
  const int result = next<int (*)(int, const char*, unsigned)>("mkdirat")(dir, name, mode);
  if (result == 0) stop("STAND_IN_AFTER", "mkdir", name);
  return result;
}

int chmod_stand_in(const char* name, unsigned mode) __asm__("chmod");
int chmod_stand_in(const char* name, unsigned mode) {
  stop("STAND_IN_BEFORE", "chmod", name);
  return next<int (*)(const char*, unsigned)>("chmod")(name, mode);
}

int fchmod_stand_in(int fd, unsigned mode) __asm__("fchmod");
int fchmod_stand_in(int fd, unsigned mode) {
  stop_at_descriptor("chmod", fd);
  return next<int (*)(int, unsigned)>("fchmod")(fd, mode);
}

int fchmodat_stand_in(int dir, const char* name, unsigned mode, int flags) __asm__("fchmodat");
int fchmodat_stand_in(int dir, const char* name, unsigned mode, int flags) {
  stop("STAND_IN_BEFORE", "chmod", name);
  return next<int (*)(int, const char*, unsigned, int)>("fchmodat")(dir, name, mode, flags);
}

int chown_stand_in(const char* name, unsigned owner, unsigned group) __asm__("chown");
int chown_stand_in(const char* name, unsigned owner, unsigned group) {
  stop("STAND_IN_BEFORE", "chown", name);
  return next<int (*)(const char*, unsigned, unsigned)>("chown")(name, owner, group);
}

int lchown_stand_in(const char* name, unsigned owner, unsigned group) __asm__("lchown");
int lchown_stand_in(const char* name, unsigned owner, unsigned group) {
  stop("STAND_IN_BEFORE", "chown", name);
  return next<int (*)(const char*, unsigned, unsigned)>("lchown")(name, owner, group);
}

int fchown_stand_in(int fd, unsigned owner, unsigned group) __asm__("fchown");
int fchown_stand_in(int fd, unsigned owner, unsigned group) {
  stop_at_descriptor("chown", fd);
  return next<int (*)(int, unsigned, unsigned)>("fchown")(fd, owner, group);
}

int fchownat_stand_in(int dir, const char* name, unsigned owner, unsigned group,
                      int flags) __asm__("fchownat");
int fchownat_stand_in(int dir, const char* name, unsigned owner, unsigned group, int flags) {
  if (name != nullptr && *name == '\0') {
    stop_at_descriptor("chown", dir);
  } else {
    stop("STAND_IN_BEFORE", "chown", name);
  }
  return next<int (*)(int, const char*, unsigned, unsigned, int)>("fchownat")(dir, name, owner,
                                                                              group, flags);
}

}  // extern "C"

extern "C" {

int lstat_stand_in(const char* name, void* status) __asm__("lstat");
int lstat_stand_in(const char* name, void* status) {
  const int result = next<int (*)(const char*, void*)>("lstat")(name, status);
  if (result == 0) stop("STAND_IN_AFTER", "lstat", name);
  return result;
}

}  // extern "C"

// A library the end-to-end tests preload into install to stand in for a stricter file system,
// and to act at a known moment of a run. Each refusal has a switch of its own:
//  - STAND_IN_NO_RENAMEAT2=1: renameat2 with flags fails with EINVAL, as on a file system that
//    does not know them;
//  - STAND_IN_NO_LINK=1: link and linkat fail with EPERM, as on a file system without hard links;
//  - STAND_IN_NO_MKDIR=N: the first N calls of mkdirat fail with EPERM, as where a directory may
//    not be made;
//  - STAND_IN_FORCED_MODE=DIR: mkdirat makes a directory named ".install-*" in the directory DIR
//    (absolute) with mode 0755 whatever it asks for, as a file system that forces modes
//    (umask=022) shows it.
// With STAND_IN_AFTER=KIND and STAND_IN_NAME=NAME, the first successful call of that kind (stat,
// lstat, open, rename, mkdir; `poll` as it starts, on the name "") on NAME or on a path that ends
// in "/NAME" (a NAME that ends in '*': on a name that starts with the rest; rename: the new name),
// or the STAND_IN_COUNT-th such call, is followed by the rename of STAND_IN_ONTO to STAND_IN_ASIDE
// when that is set, and of STAND_IN_MOVE onto STAND_IN_ONTO (the swap another user could make at
// that moment; an ONTO of "*" is the name the call was made on), by a byte written at the end of
// STAND_IN_APPEND (the same file, another size), and by the signal STAND_IN_SIGNAL (a
// number) sent to the process by another one, as a user or a terminal sends it. Only the process
// the library was first loaded into acts and refuses: its children (strip, the shell of a stand-in
// strip) see the system as it is. The system's headers declare some of these functions as never
// throwing, which a C++ definition of our own would contradict; so only what the definitions need
// is included, and the rest is found with dlsym.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

extern "C" {
int getpid();
int getppid();
int fork();
int kill(int pid, int signal);
int waitpid(int pid, int* status, int options);
void _exit(int status);
long write(int fd, const void* bytes, unsigned long count);
int close(int fd);
}

namespace {

constexpr const char* kOwnerVariable = "STAND_IN_PID";

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Whether this process is the one the run started: the first to load the library names itself in
// the environment, which its children inherit.
bool in_first_process() {
  static int first = 0;
  if (first == 0) {
    const char* named = getenv(kOwnerVariable);
    if (named == nullptr) {
      first = getpid();
      char digits[24];
      char* text = digits + sizeof digits;
      *--text = '\0';
      for (int rest = first; rest > 0; rest /= 10) *--text = static_cast<char>('0' + rest % 10);
      setenv(kOwnerVariable, text, 1);
    } else {
      first = atoi(named);
    }
  }
  return first == getpid();
}

__attribute__((constructor)) void name_first_process() {
  in_first_process();
}

bool switched_on(const char* variable) {
  const char* value = getenv(variable);
  return value != nullptr && strcmp(value, "1") == 0 && in_first_process();
}

// NAME itself, a path that ends in "/NAME", or, for a NAME that ends in '*', a name that starts
// with the rest.
bool name_matches(const char* wanted, const char* name) {
  const size_t wanted_length = strlen(wanted);
  if (wanted_length > 0 && wanted[wanted_length - 1] == '*') {
    return strncmp(name, wanted, wanted_length - 1) == 0;
  }
  const size_t length = strlen(name);
  return strcmp(name, wanted) == 0 ||
         (length > wanted_length && name[length - wanted_length - 1] == '/' &&
          strcmp(name + length - wanted_length, wanted) == 0);
}

// Acts once, at the call `kind` on `name` the chosen number of times: `variable` says whether
// before the call (STAND_IN_BEFORE) or after it succeeded (STAND_IN_AFTER).
void at_call(const char* variable, const char* kind, const char* name) {
  static bool done = false;
  static int seen = 0;
  const char* wanted_kind = getenv(variable);
  const char* wanted_name = getenv("STAND_IN_NAME");
  if (done || name == nullptr || wanted_kind == nullptr || wanted_name == nullptr ||
      strcmp(kind, wanted_kind) != 0 || !name_matches(wanted_name, name) || !in_first_process()) {
    return;
  }
  const char* count = getenv("STAND_IN_COUNT");
  if (++seen < (count != nullptr ? atoi(count) : 1)) return;
  done = true;
  const int saved = errno;
  const auto move = next<int (*)(const char*, const char*)>("rename");
  const char* moved = getenv("STAND_IN_MOVE");
  const char* onto = getenv("STAND_IN_ONTO");
  if (const char* aside = getenv("STAND_IN_ASIDE"); aside != nullptr && onto != nullptr) {
    move(onto, aside);
  }
  if (moved != nullptr && onto != nullptr) move(moved, strcmp(onto, "*") == 0 ? name : onto);
  if (const char* grown = getenv("STAND_IN_APPEND")) {
    const int fd = next<int (*)(const char*, int, ...)>("open")(grown, O_WRONLY | O_APPEND);
    if (fd >= 0) {
      write(fd, "+", 1);
      close(fd);
    }
  }
  if (const char* signal = getenv("STAND_IN_SIGNAL")) {
    // Sent by a child, so that it comes from another process; pending once the child is gone.
    const int child = fork();
    if (child == 0) {
      kill(getppid(), atoi(signal));
      _exit(0);
    }
    if (child > 0) waitpid(child, nullptr, 0);
  }
  errno = saved;
}

void after(const char* kind, const char* name) {
  at_call("STAND_IN_AFTER", kind, name);
}

void before(const char* kind, const char* name) {
  at_call("STAND_IN_BEFORE", kind, name);
}

// A mode argument comes only with a new file: O_CREAT, or O_TMPFILE (whose bits include
// O_DIRECTORY, which alone passes none).
bool has_mode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

}  // namespace

extern "C" {

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (flags != 0 && switched_on("STAND_IN_NO_RENAMEAT2")) {
    errno = EINVAL;
    return -1;
  }
  const int result = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
      from_dir, from, to_dir, to, flags);
  if (result == 0) after("rename", to);
  return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  const int result =
      next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
  if (result == 0) after("rename", to);
  return result;
}

int rename(const char* from, const char* to) {
  const int result = next<int (*)(const char*, const char*)>("rename")(from, to);
  if (result == 0) after("rename", to);
  return result;
}

int link(const char* from, const char* to) {
  if (switched_on("STAND_IN_NO_LINK")) {
    errno = EPERM;
    return -1;
  }
  return next<int (*)(const char*, const char*)>("link")(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (switched_on("STAND_IN_NO_LINK")) {
    errno = EPERM;
    return -1;
  }
  return next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir,
                                                                          to, flags);
}

struct pollfd;
int poll(pollfd* fds, unsigned long count, int timeout) {
  after("poll", "");
  return next<int (*)(pollfd*, unsigned long, int)>("poll")(fds, count, timeout);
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
  unsigned mode = 0;
  if (has_mode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, unsigned);
    va_end(args);
  }
  const int fd = next<int (*)(const char*, int, ...)>("open")(name, flags, mode);
  if (fd >= 0) after("open", name);
  return fd;
}

// The same function under the large-file name.
int open64(const char* name, int flags, ...) __attribute__((alias("open")));

int openat(int dir, const char* name, int flags, ...) {
  unsigned mode = 0;
  if (has_mode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, unsigned);
    va_end(args);
  }
  const int fd = next<int (*)(int, const char*, int, ...)>("openat")(dir, name, flags, mode);
  if (fd >= 0) after("open", name);
  return fd;
}

int openat64(int dir, const char* name, int flags, ...) __attribute__((alias("openat")));

}  // extern "C"

// The directory road: STAND_IN_BEFORE=mkdir, chmod or chown acts in the same way just before
// such a call, on a file whose name, or whose descriptor's name, is NAME. Give the names to rename
// absolute: the program may change its working directory.
namespace {

// The name a descriptor was opened under, as the kernel keeps it; false when there is none.
bool name_of_descriptor(int fd, char (&name)[4096]) {
  char link[64] = "/proc/self/fd/";
  char digits[16];
  int count = 0;
  for (unsigned rest = static_cast<unsigned>(fd); count == 0 || rest != 0; rest /= 10) {
    digits[count++] = static_cast<char>('0' + rest % 10);
  }
  char* end = link + strlen(link);
  while (count > 0) *end++ = digits[--count];
  *end = '\0';
  const long length =
      next<long (*)(const char*, char*, unsigned long)>("readlink")(link, name, sizeof name - 1);
  if (length < 0) return false;
  name[length] = '\0';
  return true;
}

void stop_at_descriptor(const char* kind, int fd) {
  char name[4096];
  if (name_of_descriptor(fd, name)) before(kind, name);
}

// Whether a directory made as `name` in the directory open as `dir` gets a forced mode.
bool mode_forced(int dir, const char* name) {
  const char* forced = getenv("STAND_IN_FORCED_MODE");
  char dir_name[4096];
  return forced != nullptr && in_first_process() && name_matches(".install-*", name) &&
         name_of_descriptor(dir, dir_name) && strcmp(dir_name, forced) == 0;
}

}  // namespace

extern "C" {

int mkdir_stand_in(const char* name, unsigned mode) __asm__("mkdir");
int mkdir_stand_in(const char* name, unsigned mode) {
  before("mkdir", name);
  const int result = next<int (*)(const char*, unsigned)>("mkdir")(name, mode);
  if (result == 0) after("mkdir", name);
  return result;
}

int mkdirat_stand_in(int dir, const char* name, unsigned mode) __asm__("mkdirat");
int mkdirat_stand_in(int dir, const char* name, unsigned mode) {
  static int refused = 0;
  const char* refusals = getenv("STAND_IN_NO_MKDIR");
  if (refusals != nullptr && in_first_process() && refused < atoi(refusals)) {
    ++refused;
    errno = EPERM;
    return -1;
  }
  if (mode_forced(dir, name)) mode = 0755;
  before("mkdir", name);
  const int result = next<int (*)(int, const char*, unsigned)>("mkdirat")(dir, name, mode);
  if (result == 0) after("mkdir", name);
  return result;
}

int chmod_stand_in(const char* name, unsigned mode) __asm__("chmod");
int chmod_stand_in(const char* name, unsigned mode) {
  before("chmod", name);
  return next<int (*)(const char*, unsigned)>("chmod")(name, mode);
}

int fchmod_stand_in(int fd, unsigned mode) __asm__("fchmod");
int fchmod_stand_in(int fd, unsigned mode) {
  stop_at_descriptor("chmod", fd);
  return next<int (*)(int, unsigned)>("fchmod")(fd, mode);
}

int fchmodat_stand_in(int dir, const char* name, unsigned mode, int flags) __asm__("fchmodat");
int fchmodat_stand_in(int dir, const char* name, unsigned mode, int flags) {
  before("chmod", name);
  return next<int (*)(int, const char*, unsigned, int)>("fchmodat")(dir, name, mode, flags);
}

int chown_stand_in(const char* name, unsigned owner, unsigned group) __asm__("chown");
int chown_stand_in(const char* name, unsigned owner, unsigned group) {
  before("chown", name);
  return next<int (*)(const char*, unsigned, unsigned)>("chown")(name, owner, group);
}

int lchown_stand_in(const char* name, unsigned owner, unsigned group) __asm__("lchown");
int lchown_stand_in(const char* name, unsigned owner, unsigned group) {
  before("chown", name);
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
    before("chown", name);
  }
  return next<int (*)(int, const char*, unsigned, unsigned, int)>("fchownat")(dir, name, owner,
                                                                              group, flags);
}

}  // extern "C"

extern "C" {

int lstat_stand_in(const char* name, void* status) __asm__("lstat");
int lstat_stand_in(const char* name, void* status) {
  const int result = next<int (*)(const char*, void*)>("lstat")(name, status);
  if (result == 0) after("lstat", name);
  return result;
}

}  // extern "C"

// The runtime's name rules over Linux system calls.
#include "jastel/jastel.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace jastel {
namespace {

constexpr char kExeSuffix[] = ".exe";

// fchmodat2(2), which takes AT_SYMLINK_NOFOLLOW in one call (Linux 6.6, where a link's mode
// can no longer change: EOPNOTSUPP); older headers do not name it, and its number is the same
// on every architecture.
#ifdef SYS_fchmodat2
constexpr long kFchmodat2 = SYS_fchmodat2;
#else
constexpr long kFchmodat2 = 452;
#endif

bool only_dots(const char* component, size_t length) {
  return std::strspn(component, ".") >= length;
}

// Whether the dot rule takes a dot off this component.
bool loses_dot(const char* component, size_t length) {
  return length > 0 && component[length - 1] == '.' && !only_dots(component, length);
}

// The name with the dot rule applied to every component; `last_lost_dot` tells whether the
// last component lost one, `last_empty` whether it is empty or made of dots only.
std::string apply_dot_rule(const char* name, bool& last_lost_dot, bool& last_empty) {
  std::string result;
  result.reserve(std::strlen(name));
  const char* component = name;
  for (;;) {
    const char* end = std::strchr(component, '/');
    size_t length = end != nullptr ? static_cast<size_t>(end - component) : std::strlen(component);
    bool lost = loses_dot(component, length);
    result.append(component, lost ? length - 1 : length);
    if (end == nullptr) {
      last_lost_dot = lost;
      last_empty = length == 0 || only_dots(component, length);
      return result;
    }
    result.push_back('/');
    component = end + 1;
  }
}

std::string resolve(const char* name, bool exe_rule) {
  bool lost_dot;
  bool empty;
  std::string result = apply_dot_rule(name, lost_dot, empty);
  if (!exe_rule || lost_dot || empty) return result;
  int saved = errno;
  struct stat st;
  if (::lstat(result.c_str(), &st) != 0 && errno == ENOENT) {
    std::string exe = result + kExeSuffix;
    if (::lstat(exe.c_str(), &st) == 0) result = std::move(exe);
  }
  errno = saved;
  return result;
}

// Runs `call` (a system call taking a name) on the file that `name` reaches through the rules.
// The exe rule matters only for a name that is not stored, so the call is made on the name
// first and the rule is looked at only after it failed with ENOENT: where the name is found,
// that is the one system call, and the result is the same as when the rule is looked at first.
// A call that `examines_name` (lstat) has already told, by its ENOENT, that nothing is stored as
// the name.
template <typename Call>
auto through_rules(const char* name, Call call, bool examines_name = false)
    -> decltype(call(name)) {
  const auto failed = [](auto result) {
    if constexpr (std::is_pointer_v<decltype(result)>) {
      return result == nullptr;
    } else {
      return result < 0;
    }
  };
  const int entry_errno = errno;
  bool lost_dot;
  bool empty;
  const std::string given = apply_dot_rule(name, lost_dot, empty);
  const auto result = call(given.c_str());
  if (!failed(result) || errno != ENOENT || lost_dot || empty) return result;
  // NAME.exe stands in only when nothing at all, not even a dangling link, is stored as NAME.
  struct stat st;
  const std::string exe = given + kExeSuffix;
  if ((!examines_name && (::lstat(given.c_str(), &st) == 0 || errno != ENOENT)) ||
      ::lstat(exe.c_str(), &st) != 0) {
    errno = ENOENT;
    return result;
  }
  errno = entry_errno;
  return call(exe.c_str());
}

}  // namespace

bool is_separator(char c) {
  return c == '/';
}

size_t drive_prefix_length(const char*) {
  return 0;
}

std::string stored_name(const char* name) {
  return resolve(name, true);
}

std::string created_name(const char* name) {
  return resolve(name, false);
}

int stat(const char* name, struct stat* st) {
  return through_rules(name, [st](const char* stored) { return ::stat(stored, st); });
}

int lstat(const char* name, struct stat* st) {
  return through_rules(
      name, [st](const char* stored) { return ::lstat(stored, st); }, true);
}

int access(const char* name, int how) {
  return through_rules(name, [how](const char* stored) { return ::access(stored, how); });
}

int open(const char* name, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0) return ::open(created_name(name).c_str(), flags, mode);
  return through_rules(name,
                       [flags, mode](const char* stored) { return ::open(stored, flags, mode); });
}

ssize_t readlink(const char* name, char* buffer, size_t size) {
  if (buffer != nullptr || size != 0) {
    return through_rules(
        name, [buffer, size](const char* stored) { return ::readlink(stored, buffer, size); });
  }
  struct stat st;
  if (jastel::lstat(name, &st) != 0) return -1;
  if (!S_ISLNK(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

int mkdir(const char* name, mode_t mode) {
  return ::mkdir(created_name(name).c_str(), mode);
}

int chdir(const char* name) {
  return through_rules(name, [](const char* stored) { return ::chdir(stored); });
}

int chmod(const char* name, mode_t mode) {
  return through_rules(name, [mode](const char* stored) { return ::chmod(stored, mode); });
}

int chown(const char* name, uid_t owner, gid_t group) {
  return through_rules(
      name, [owner, group](const char* stored) { return ::chown(stored, owner, group); });
}

int lchown(const char* name, uid_t owner, gid_t group) {
  return through_rules(
      name, [owner, group](const char* stored) { return ::lchown(stored, owner, group); });
}

int lchmod(const char* name, mode_t mode) {
  // Without the kernel's call (ENOSYS, or EPERM where a filter refuses calls it does not know)
  // the library's fchmodat does the same in four calls; a real EPERM then comes again from it.
  static bool kernel_call = true;
  return through_rules(name, [mode](const char* stored) {
    if (kernel_call) {
      const int saved = errno;
      if (syscall(kFchmodat2, AT_FDCWD, stored, mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
      if (errno != ENOSYS && errno != EPERM) return -1;
      if (errno == ENOSYS) kernel_call = false;
      errno = saved;
    }
    return ::fchmodat(AT_FDCWD, stored, mode, AT_SYMLINK_NOFOLLOW);
  });
}

namespace {

// The name under /proc that reaches the file of a descriptor itself, whatever its name now.
std::string fd_name(int fd) {
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return name;
}

}  // namespace

int fchown_handle(int fd, uid_t owner, gid_t group) {
  return ::fchownat(fd, "", owner, group, AT_EMPTY_PATH);
}

int fchmod_handle(int fd, mode_t mode) {
  // The kernel's call takes an empty name with AT_EMPTY_PATH (Linux 6.6); without it (ENOSYS,
  // EPERM where a filter refuses calls it does not know, EINVAL where the flag is not known) the
  // descriptor's name under /proc serves.
  static bool kernel_call = true;
  if (kernel_call) {
    const int saved = errno;
    if (syscall(kFchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL) return -1;
    if (errno == ENOSYS) kernel_call = false;
    errno = saved;
  }
  return ::chmod(fd_name(fd).c_str(), mode);
}

int futimens_handle(int fd, const struct timespec times[2]) {
  const int saved = errno;
  if (::utimensat(fd, "", times, AT_EMPTY_PATH) == 0) return 0;
  if (errno != EINVAL) return -1;
  errno = saved;
  return ::utimensat(AT_FDCWD, fd_name(fd).c_str(), times, 0);
}

long pathconf(const char* name, int query) {
  return ::pathconf(stored_name(name).c_str(), query);
}

DIR* opendir(const char* name) {
  return through_rules(name, [](const char* stored) { return ::opendir(stored); });
}

}  // namespace jastel

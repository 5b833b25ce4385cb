// The runtime's name rules over Linux system calls.
#include "jastel/jastel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace jastel {
namespace {

constexpr char kExeSuffix[] = ".exe";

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

namespace {

// The errors of link(2) on a file system that makes no hard links: EPERM from most, ENOTSUP (or
// its other name, where it is another number) from some user-space and network ones.
bool refuses_hard_links(int error) {
  switch (error) {
    case EPERM:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
      return true;
    default:
      return false;
  }
}

}  // namespace

int rename_noreplace(int dir_fd, const char* from, const char* to) {
  if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL: the flag is unknown to the file system; ENOSYS: the call to the kernel.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::linkat(dir_fd, from, dir_fd, to, 0) == 0) {
    if (::unlinkat(dir_fd, from, 0) != 0) {
      const int saved = errno;
      ::unlinkat(dir_fd, to, 0);
      errno = saved;
      return -1;
    }
    return 0;
  }
  // The file system makes no hard links. The name is looked at, then taken: the narrow race the
  // header states.
  if (!refuses_hard_links(errno)) return -1;
  struct stat taken;
  if (::fstatat(dir_fd, to, &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return ::renameat(dir_fd, from, dir_fd, to);
}

int rename_noreplace(const char* from, const char* to) {
  return rename_noreplace(AT_FDCWD, from, to);
}

long pathconf(const char* name, int query) {
  return ::pathconf(stored_name(name).c_str(), query);
}

DIR* opendir(const char* name) {
  return through_rules(name, [](const char* stored) { return ::opendir(stored); });
}

}  // namespace jastel

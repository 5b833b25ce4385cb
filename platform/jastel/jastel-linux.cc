// The runtime's name rules over Linux system calls.
#include "jastel/jastel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  return ::stat(stored_name(name).c_str(), st);
}

int lstat(const char* name, struct stat* st) {
  return ::lstat(stored_name(name).c_str(), st);
}

int access(const char* name, int how) {
  return ::access(stored_name(name).c_str(), how);
}

int open(const char* name, int flags, mode_t mode) {
  return ::open(resolve(name, (flags & O_CREAT) == 0).c_str(), flags, mode);
}

ssize_t readlink(const char* name, char* buffer, size_t size) {
  std::string stored = stored_name(name);
  if (buffer != nullptr || size != 0) return ::readlink(stored.c_str(), buffer, size);
  struct stat st;
  if (::lstat(stored.c_str(), &st) != 0) return -1;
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
  return ::chdir(stored_name(name).c_str());
}

int chmod(const char* name, mode_t mode) {
  return ::chmod(stored_name(name).c_str(), mode);
}

int chown(const char* name, uid_t owner, gid_t group) {
  return ::chown(stored_name(name).c_str(), owner, group);
}

int lchown(const char* name, uid_t owner, gid_t group) {
  return ::lchown(stored_name(name).c_str(), owner, group);
}

long pathconf(const char* name, int query) {
  return ::pathconf(stored_name(name).c_str(), query);
}

DIR* opendir(const char* name) {
  return ::opendir(stored_name(name).c_str());
}

}  // namespace jastel

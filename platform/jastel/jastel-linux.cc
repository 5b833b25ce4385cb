// The runtime's name rules over Linux system calls.
#include "jastel/jastel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jastel {
namespace {

constexpr char kExeSuffix[] = ".exe";

// The last component of a native name: what follows its last '/'.
const char* last_component(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash ? slash + 1 : name;
}

bool only_dots(const char* component) {
  return component[std::strspn(component, ".")] == '\0';
}

enum class rule { none, dot, exe_candidate };

// Which rule may apply to `name`; the dot rule is decided by the name alone.
rule applicable_rule(const char* name) {
  const char* component = last_component(name);
  if (*component == '\0' || only_dots(component)) return rule::none;
  if (component[std::strlen(component) - 1] == '.') return rule::dot;
  return rule::exe_candidate;
}

std::string resolve(const char* name, bool exe_rule) {
  switch (applicable_rule(name)) {
    case rule::none:
      return name;
    case rule::dot:
      return std::string(name, std::strlen(name) - 1);
    case rule::exe_candidate:
      break;
  }
  if (!exe_rule) return name;
  int saved = errno;
  struct stat st;
  std::string result = name;
  if (::lstat(name, &st) != 0 && errno == ENOENT) {
    std::string exe = result + kExeSuffix;
    if (::lstat(exe.c_str(), &st) == 0) result = std::move(exe);
  }
  errno = saved;
  return result;
}

}  // namespace

std::string stored_name(const char* name) {
  return resolve(name, true);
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

}  // namespace jastel

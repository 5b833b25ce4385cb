#include "lib/filenames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "jastel/jastel.h"
#include "lib/checked_alloc.h"
#include "lib/error.h"

namespace {

// Names longer than this are not judged by the runtime's name rules: with the terminator they
// would not fit the runtime's path buffer, so no call of the runtime would take them.
constexpr size_t kLongestAliasName = kRuntimePathMax - 1;
// Component lengths from which two names may stand for one entry on a file system that cuts
// names short.
constexpr size_t kNameTruncationLength = 255;
constexpr char kExeSuffix[] = ".exe";
constexpr size_t kExeSuffixLength = sizeof kExeSuffix - 1;

using jastel::drive_prefix_length;
using jastel::is_separator;

char* new_string(const char* bytes, size_t length, const char* tail = "") {
  size_t tail_length = std::strlen(tail);
  char* result = static_cast<char*>(checked_malloc(length + tail_length + 1));
  std::memcpy(result, bytes, length);
  std::memcpy(result + length, tail, tail_length + 1);
  return result;
}

bool ends_in_exe(const char* name) {
  size_t length = std::strlen(name);
  if (length <= kExeSuffixLength) return false;
  const char* tail = name + length - kExeSuffixLength;
  for (size_t i = 0; i < kExeSuffixLength; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExeSuffix[i]) return false;
  }
  return true;
}

// Status of a directory that must exist; the run ends when it cannot be had.
struct stat directory_status(const char* directory) {
  struct stat st;
  if (jastel::stat(directory, &st) != 0) report_error(kFailureStatus, errno, "%s", directory);
  return st;
}

}  // namespace

const char* base_component(const char* name) {
  const char* rest = name + drive_prefix_length(name);
  const char* base = rest;
  bool in_separators = false;
  const char* run = rest;
  for (const char* p = rest; *p != '\0'; ++p) {
    if (is_separator(*p)) {
      if (!in_separators) run = p;
      in_separators = true;
    } else if (in_separators) {
      base = p;
      in_separators = false;
    }
  }
  // A name of separators only: a root of one or two is kept whole, a longer run gives its last.
  if (in_separators && run == rest && base == rest) {
    size_t run_length = std::strlen(run);
    if (run_length > 2) base = run + run_length - 1;
  }
  return base;
}

char* base_component(char* name) {
  return const_cast<char*>(base_component(static_cast<const char*>(name)));
}

size_t base_component_length(const char* component) {
  size_t length = std::strlen(component);
  if (length == 2 && is_separator(component[0]) && is_separator(component[1])) return 2;
  while (length > 1 && is_separator(component[length - 1])) --length;
  return length;
}

bool drop_trailing_slashes(char* name) {
  char* base = base_component(name);
  char* end = base + base_component_length(base);
  bool had_separators = *end != '\0';
  *end = '\0';
  return had_separators;
}

char* parent_dir_name(const char* name) {
  size_t prefix = drive_prefix_length(name);
  size_t length = base_component(name) - name;
  while (length > prefix && is_separator(name[length - 1])) --length;
  if (length == prefix) {
    if (is_separator(name[prefix])) {
      ++length;
      if (is_separator(name[prefix + 1]) && !is_separator(name[prefix + 2])) ++length;
    }
  }
  return new_string(name, length, length == prefix ? "." : "");
}

char* join_file_name(const char* directory, const char* name) {
  const char* base = base_component(directory);
  size_t base_length = base_component_length(base);
  size_t kept = (base - directory) + base_length;
  bool insert_separator = base_length > 0 && !is_separator(base[base_length - 1]);

  name += drive_prefix_length(name);
  while (is_separator(*name)) ++name;
  size_t name_length = std::strlen(name);

  char* result = static_cast<char*>(checked_malloc(kept + insert_separator + name_length + 1));
  std::memcpy(result, directory, kept);
  char* p = result + kept;
  if (insert_separator) *p++ = '/';
  std::memcpy(p, name, name_length + 1);
  return result;
}

bool same_dir_entry(const char* first, const char* second) {
  const char* first_base = base_component(first);
  const char* second_base = base_component(second);
  size_t first_length = base_component_length(first_base);
  size_t second_length = base_component_length(second_base);
  bool full_match =
      first_length == second_length && std::memcmp(first_base, second_base, first_length) == 0;
  bool prefix_match = first_length >= kNameTruncationLength &&
                      second_length >= kNameTruncationLength &&
                      std::memcmp(first_base, second_base, kNameTruncationLength) == 0;
  if (!full_match && !prefix_match) return false;

  char* first_dir = parent_dir_name(first);
  char* second_dir = parent_dir_name(second);
  struct stat first_st = directory_status(first_dir);
  struct stat second_st = directory_status(second_dir);
  bool same = first_st.st_ino == second_st.st_ino && first_st.st_dev == second_st.st_dev;
  if (same && !full_match) {
    errno = 0;
    long name_max = jastel::pathconf(second_dir, _PC_NAME_MAX);
    if (name_max < 0) {
      if (errno != 0) report_error(kFailureStatus, errno, "%s", second_dir);
      same = false;
    } else {
      size_t limit = static_cast<size_t>(name_max);
      same = limit <= std::min(first_length, second_length) &&
             std::memcmp(first_base, second_base, limit) == 0;
    }
  }
  std::free(first_dir);
  std::free(second_dir);
  return same;
}

int is_suffix_alias(const char* name) {
  int saved_errno = errno;
  size_t length = std::strlen(name);
  if (length == 0 || length > kLongestAliasName) return -1;
  if (name[length - 1] == '.' || name[length - 1] == '/') return 0;

  // The name with ".", then ".exe" after it; room for the longest name judged.
  char extended[kLongestAliasName + kExeSuffixLength + 1];
  std::memcpy(extended, name, length);
  std::memcpy(extended + length, ".", 2);
  struct stat st;
  int result;
  // "NAME." reaches a name only where it is stored under its own name, a link or not: then it is
  // no alias, and that one question settles the usual case.
  if (jastel::lstat(extended, &st) == 0) {
    result = 0;
  } else if (jastel::readlink(name, nullptr, 0) == 0) {
    result = 1;  // a link found only through a rule
  } else if (errno == EINVAL) {
    std::memcpy(extended + length, kExeSuffix, kExeSuffixLength + 1);
    result = jastel::access(extended, F_OK) == 0 ? 1 : 0;
  } else {
    result = -1;
  }
  errno = saved_errno;
  return result;
}

const char* complete_exe_suffix(const char* name) {
  if (ends_in_exe(name) || is_suffix_alias(name) != 1) return name;
  return new_string(name, std::strlen(name), kExeSuffix);
}

bool complete_exe_suffix(const char** source, const char** dest) {
  const char* completed = complete_exe_suffix(*source);
  if (completed == *source) return false;
  *source = completed;
  const char* d = *dest;
  size_t length = std::strlen(d);
  if (length != 0 && d[length - 1] != '.' && !ends_in_exe(d))
    *dest = new_string(d, length, kExeSuffix);
  return true;
}

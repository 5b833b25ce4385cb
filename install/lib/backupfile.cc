#include "lib/backupfile.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "jastel/jastel.h"
#include "lib/argmatch.h"
#include "lib/checked_alloc.h"
#include "lib/filenames.h"

const char* backup_suffix = "~";

const char* const backup_control_names[] = {"none", "off",      "simple", "never", "existing",
                                            "nil",  "numbered", "t",      nullptr};
const backup_kind backup_control_types[] = {kNoBackups,
                                            kNoBackups,
                                            kSimpleBackups,
                                            kSimpleBackups,
                                            kExistingNumberedBackups,
                                            kExistingNumberedBackups,
                                            kNumberedBackups,
                                            kNumberedBackups};

namespace {

// Name-length limit assumed where the directory does not tell.
constexpr size_t kDefaultNameMax = 255;
// Last components up to this length fit every file system: no need to ask.
constexpr size_t kShortestLimitedName = 14;
// Room a numbered ending needs beyond the suffix: ".~N~" and more digits later.
constexpr size_t kNumberedRoom = 9;
constexpr char kNumberedMarker[] = ".~";

// Runs `use` with the buffer naming the directory of `component` (a name within `buffer`):
// the component's first two bytes stand in for a moment as "." and a NUL.
template <typename Use>
auto with_directory_name(char* buffer, char* component, Use use) {
  char saved[2] = {component[0], component[1]};
  component[0] = '.';
  component[1] = '\0';
  auto result = use(buffer);
  component[0] = saved[0];
  component[1] = saved[1];
  return result;
}

// The name-length limit of the directory `buffer` names, for a last component of `length`.
size_t name_limit(char* buffer, char* component, size_t length) {
  if (length <= kShortestLimitedName) return kDefaultNameMax;
  long limit = with_directory_name(buffer, component, [](const char* directory) {
    errno = 0;
    return jastel::pathconf(directory, _PC_NAME_MAX);
  });
  if (limit >= 0) return static_cast<size_t>(limit);
  return errno == 0 ? SIZE_MAX : kDefaultNameMax;
}

// The number of digits of a numbered backup ending "DIGITS~" (first digit 1-9), or 0.
size_t numbered_digits(const char* ending) {
  if (*ending < '1' || *ending > '9') return 0;
  size_t digits = std::strspn(ending, "0123456789");
  return std::strcmp(ending + digits, "~") == 0 ? digits : 0;
}

// Adds one to the decimal number of `digits` bytes at `number`, in place.
void increment(char* number, size_t digits) {
  for (char* p = number + digits; p-- != number;) {
    if (*p != '9') {
      ++*p;
      return;
    }
    *p = '0';
  }
}

}  // namespace

int scan_numbered_backups(char** buffer_ref, size_t size, size_t length) {
  char* buffer = *buffer_ref;
  char* component = base_component(buffer);
  size_t component_offset = component - buffer;
  size_t component_length = base_component_length(component);
  DIR* dir = with_directory_name(buffer, component, jastel::opendir);
  std::memcpy(component + component_length, ".~1~", 5);
  if (dir == nullptr) return 2;

  size_t highest_digits = 1;
  int result = 2;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_ino == 0) continue;
    const char* name = entry->d_name;
    if (std::strlen(name) < component_length + 4) continue;
    if (std::memcmp(name, buffer + component_offset, component_length) != 0 ||
        std::memcmp(name + component_length, kNumberedMarker, 2) != 0)
      continue;
    const char* digits = name + component_length + 2;
    size_t count = numbered_digits(digits);
    if (count == 0 || count < highest_digits) continue;
    if (count == highest_digits &&
        std::memcmp(buffer + length + 2, digits, count) > 0)  // memcmp compares unsigned bytes
      continue;

    bool all_nines = std::strspn(digits, "9") == count;
    highest_digits = count + all_nines;
    result = all_nines;
    size_t needed = length + count + all_nines + 3;
    if (size <= needed) {
      size = 2 * needed;
      buffer = static_cast<char*>(checked_array_realloc(buffer, 2, needed));
    }
    char* p = buffer + length;
    *p++ = '.';
    *p++ = '~';
    if (all_nines) *p++ = '0';
    std::memcpy(p, digits, count);
    p[count] = '~';
    p[count + 1] = '\0';
    increment(buffer + length + 2, count + all_nines);
  }
  closedir(dir);
  *buffer_ref = buffer;
  return result;
}

bool next_numbered_backup(char** name, size_t length) {
  char* buffer = *name;
  // A name cut to the directory's limit may end before `length`.
  if (std::strlen(buffer) < length + 4) return false;
  if (std::strncmp(buffer + length, kNumberedMarker, 2) != 0) return false;
  size_t digits = numbered_digits(buffer + length + 2);
  if (digits == 0) return false;
  if (std::strspn(buffer + length + 2, "9") == digits) {
    // All nines: the number grows by a digit, a leading '0' that the increment turns into '1'.
    buffer = static_cast<char*>(checked_realloc(buffer, length + digits + 5));
    std::memmove(buffer + length + 3, buffer + length + 2, digits + 2);
    buffer[length + 2] = '0';
    ++digits;
  }
  increment(buffer + length + 2, digits);
  *name = buffer;
  return true;
}

char* backup_file_name(const char* file, backup_kind type, bool* numbered) {
  size_t length = std::strlen(file);
  size_t suffix_room = std::strlen(backup_suffix) + 1;
  size_t size = length + std::max(suffix_room, kNumberedRoom) + 1;
  char* buffer = static_cast<char*>(checked_malloc(size));
  std::memcpy(buffer, file, length + 1);

  bool simple = type == kSimpleBackups;
  if (!simple) {
    switch (scan_numbered_backups(&buffer, size, length)) {
      case 0:
        // The next number has no more digits than one already stored.
        if (numbered != nullptr) *numbered = true;
        return buffer;
      case 1:
        break;
      default:
        simple = type == kExistingNumberedBackups;
        break;
    }
  }
  if (simple) std::strcpy(buffer + length, backup_suffix);
  if (numbered != nullptr) *numbered = !simple;

  char* component = base_component(buffer);
  size_t component_length = base_component_length(component);
  size_t limit = name_limit(buffer, component, component_length);
  if (component_length > limit) {
    // The old last component, cut to fit, followed by '~'. A suffix that holds a separator
    // starts a component of its own, of which nothing of the old name is left.
    size_t offset = component - buffer;
    size_t keep = offset <= length ? length - offset : 0;
    if (keep >= limit) keep = limit > 0 ? limit - 1 : 0;
    component[keep] = '~';
    component[keep + 1] = '\0';
  }
  return buffer;
}

backup_kind backup_type_from_env(const char* context, const char* control) {
  if (control == nullptr || *control == '\0') {
    control = std::getenv("VERSION_CONTROL");
    if (control == nullptr || *control == '\0') return kExistingNumberedBackups;
    context = "$VERSION_CONTROL";
  }
  return backup_control_types[match_arg_or_die(context, control, backup_control_names,
                                               backup_control_types, sizeof(backup_kind))];
}

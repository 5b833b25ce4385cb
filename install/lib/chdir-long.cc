#include "lib/chdir-long.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/error.h"

namespace {

// Invariants of the piecewise walk; a breach is a bug of this module, whatever the build type.
void check(bool holds, int line, const char* condition) {
  if (holds) return;
  std::fprintf(stderr, "lib/chdir-long.cc:%d: assertion failed: %s\n", line, condition);
  std::abort();
}
#define CHDIR_LONG_CHECK(condition, text) check((condition), __LINE__, text)

// A directory reached so far: the working directory itself, or one open descriptor.
class dir_handle {
 public:
  dir_handle() = default;
  dir_handle(const dir_handle&) = delete;
  dir_handle& operator=(const dir_handle&) = delete;
  ~dir_handle() { close_keeping_errno(); }

  // Opens `piece` relative to this handle and moves to it; false with errno set. A directory
  // that cannot be read is still reached through a path descriptor, which serves for the next
  // open and for the final change of directory.
  bool open(const char* piece) {
    int fd = openat(fd_, piece, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      int first_error = errno;
      fd = openat(fd_, piece, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        errno = first_error;
        return false;
      }
    }
    close_keeping_errno();
    fd_ = fd;
    return true;
  }

  // Makes this directory the working directory.
  bool enter() { return fd_ == AT_FDCWD || fchdir(fd_) == 0; }

 private:
  void close_keeping_errno() {
    if (fd_ == AT_FDCWD) return;
    int saved = errno;
    bool close_fail = close(fd_) != 0;
    CHDIR_LONG_CHECK(!close_fail, "! close_fail");
    fd_ = AT_FDCWD;
    errno = saved;
  }
  int fd_ = AT_FDCWD;
};

// Opens the piece of `name` that ends at `slash` (cut there for the moment).
bool open_piece(dir_handle& handle, char* piece, char* slash) {
  *slash = '\0';
  bool ok = handle.open(piece);
  *slash = '/';
  return ok;
}

char* skip_slashes(char* p) {
  while (*p == '/') ++p;
  return p;
}

int fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

int change_dir_long(char* name) {
  if (chdir(name) == 0) return 0;
  size_t length = std::strlen(name);
  if (errno != ENAMETOOLONG || length < kChdirPathMax) return -1;

  dir_handle handle;
  char* dir = name;
  char* dir_end = name + length;
  size_t leading = std::strspn(name, "/");
  if (leading == 2) {
    char* slash = std::strchr(name + 3, '/');
    if (slash == nullptr) return fail(ENAMETOOLONG);
    if (!open_piece(handle, name, slash)) return -1;
    dir = skip_slashes(slash + 1);
  } else if (leading > 0) {
    if (!handle.open("/")) return -1;
    dir = name + leading;
  }
  CHDIR_LONG_CHECK(*dir != '/', "*dir != '/'");
  CHDIR_LONG_CHECK(dir <= dir_end, "dir <= dir_end");

  while (static_cast<size_t>(dir_end - dir) >= kChdirPathMax) {
    char* slash = static_cast<char*>(memrchr(dir, '/', kChdirPathMax));
    if (slash == nullptr) return fail(ENAMETOOLONG);
    CHDIR_LONG_CHECK(static_cast<size_t>(slash - dir) < kChdirPathMax, "slash - dir < PATH_MAX");
    if (!open_piece(handle, dir, slash)) return -1;
    dir = skip_slashes(slash + 1);
    CHDIR_LONG_CHECK(dir <= dir_end, "dir <= dir_end");
  }
  if (dir < dir_end && !handle.open(dir)) return -1;
  return handle.enter() ? 0 : -1;
}

char* current_dir_name() {
  char* name = getcwd(nullptr, 0);
  if (name == nullptr && errno == ENOMEM) die_memory_exhausted();
  return name;
}

int cwd_save(cwd_record* record) {
  record->name = current_dir_name();
  return record->name != nullptr ? 0 : -1;
}

int cwd_restore(const cwd_record* record) {
  return change_dir_long(record->name);
}

void cwd_release(cwd_record* record) {
  std::free(record->name);
  record->name = nullptr;
}

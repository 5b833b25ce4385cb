// The program name, the privilege stubs, file predicates and the stdout check of man.
#include "src/util.h"
#include "src/util-memory.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/settings.h"
#include "src/win32/winposix.h"

namespace settings {
int ruid = 0;
int euid = 0;
int rgid = 0;
int egid = 0;
int suid = 0;
}  // namespace settings

void open_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Every lower one is open by now, so the new descriptor is this one; a failure leaves it
    // closed, as it was. Read-only, so that a write to a standard output or error that was
    // closed still fails, in man and in the commands it runs, as it would have.
    (void)open("/dev/null", O_RDONLY);
  }
}

char* mkprogname(char* s) {
  // A program started with an empty argument vector still needs a name for its messages.
  if (s == nullptr) return my_strdup("man");
  win32path_transform(s);
  const char* last = strrchr(s, '/');
  return my_strdup(last != nullptr ? last + 1 : s);
}

void get_permissions() {
  settings::ruid = settings::euid = settings::rgid = settings::egid = 0;
  settings::suid = 0;
}

void no_privileges() {
  settings::suid = 0;
}

int is_newer(const char* fa, const char* fb) {
  struct stat a = {};
  struct stat b = {};
  const bool has_a = stat(fa, &a) == 0;
  const bool has_b = stat(fb, &b) == 0;
  return is_newer_status(has_a ? &a : nullptr, has_b ? &b : nullptr);
}

int is_newer_status(const struct stat* a, const struct stat* b) {
  const bool no_a = a == nullptr || a->st_size == 0;
  const bool no_b = b == nullptr || b->st_size == 0;
  if (no_a || no_b) return no_b ? (no_a ? kBothMissing : kSecondMissing) : kFirstMissing;
  if (a->st_mtim.tv_sec != b->st_mtim.tv_sec) return a->st_mtim.tv_sec > b->st_mtim.tv_sec ? 1 : 0;
  return a->st_mtim.tv_nsec > b->st_mtim.tv_nsec ? 1 : 0;
}

bool is_regular_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_cat_page_owner(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == geteuid();
}

bool is_cat_page_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && is_cat_page_owner(st);
}

void close_stdout_at_exit() {
  const bool had_error = ferror(stdout) != 0;
  const bool closed = fclose(stdout) == 0;
  const int errnum = closed ? 0 : errno;
  if (closed && !had_error) return;
  fprintf(stderr, "%s: write error", settings::progname != nullptr ? settings::progname : "man");
  if (errnum != 0) fprintf(stderr, ": %s", strerror(errnum));
  fputc('\n', stderr);
  fflush(stderr);
  // Already inside exit(): end the run directly.
  _exit(1);
}

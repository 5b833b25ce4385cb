// Pages shown in this run, compared by content through their descriptors.
#include "src/different.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/gripes.h"
#include "src/man-config.h"
#include "src/page-file.h"
#include "src/util-memory.h"

namespace {

// Heads of the lists of cat (and HTML) pages and of source pages shown so far; they only grow
// and stay reachable until exit.
filelist cat_list;
filelist man_list;

// Reads up to `size` bytes at `offset` of `fd`: the count read, short only at the end of the
// file; -1 on a read error.
ssize_t read_at(int fd, char* buf, size_t size, off_t offset) {
  size_t have = 0;
  while (have < size) {
    const ssize_t got = pread(fd, buf + have, size - have, offset + static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(have);
}

// Whether the files open on `a` and `b` hold the same bytes; a read error counts as different.
bool same_content(int a, int b) {
  struct stat sa;
  struct stat sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  constexpr size_t kChunk = 65536;
  static char left[kChunk];
  static char right[kChunk];
  for (off_t at = 0;; at += static_cast<off_t>(kChunk)) {
    const ssize_t l = read_at(a, left, kChunk, at);
    const ssize_t r = read_at(b, right, kChunk, at);
    if (l < 0 || r < 0 || l != r || memcmp(left, right, static_cast<size_t>(l)) != 0) return false;
    if (l == 0) return true;
  }
}

}  // namespace

int is_different(const char* file, int fd, filelist* p) {
  const char* compare = getval("CMP");
  if (*compare == '\0') return 1;

  filelist* tail = p;
  for (; tail->next != nullptr; tail = tail->next) {
    if (fd >= 0 && tail->fd >= 0 && same_content(fd, tail->fd)) {
      gripe(kMsgIdenticalPage, file, tail->pathname);
      return 0;
    }
  }
  tail->pathname = my_strdup(file);
  tail->fd = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  tail->next = static_cast<filelist*>(my_malloc(sizeof(filelist)));
  tail->next->pathname = nullptr;
  tail->next->next = nullptr;
  tail->next->fd = -1;
  return 1;
}

int is_different(const char* file, filelist* p) {
  const opened_page page = open_page(file);
  return is_different(file, page.fd.get(), p);
}

int different_cat_file(const char* file, int fd) {
  return is_different(file, fd, &cat_list);
}

int different_man_file(const char* file, int fd) {
  return is_different(file, fd, &man_list);
}

void reset_different_for_tests() {
  filelist* const heads[] = {&cat_list, &man_list};
  for (filelist* head : heads) {
    for (filelist* p = head->next; p != nullptr;) {
      std::unique_ptr<filelist, release_text> record(p);
      owned_text name(p->pathname);
      if (p->fd >= 0) close(p->fd);
      p = p->next;
    }
    owned_text name(head->pathname);
    if (head->fd >= 0 && head->pathname != nullptr) close(head->fd);
    *head = filelist{nullptr, nullptr, -1};
  }
}

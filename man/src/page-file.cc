// A page file opened once: see page-file.h.
#include "src/page-file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace {

// Links followed at most, as many as the kernel follows in one path.
constexpr int kMaxPageLinks = 40;

}  // namespace

opened_page open_page_at(int dir, const char* name) {
  opened_page page;
  if (fstatat(dir, name, &page.st, AT_SYMLINK_NOFOLLOW) != 0) return page;
  page.present = true;
  if (!S_ISREG(page.st.st_mode)) return page;
  page.regular = true;
  unique_fd fd(openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat opened;
  if (fd.get() < 0) {
    // Something else than that regular file now stands there.
    page.regular = errno != ELOOP && errno != ENXIO;
    return page;
  }
  if (fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_dev != page.st.st_dev || opened.st_ino != page.st.st_ino) {
    page.regular = false;
    return page;
  }
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  page.st = opened;
  page.fd = std::move(fd);
  return page;
}

opened_page open_page(const char* path) {
  std::string at = path;
  for (int links = 0;; ++links) {
    const size_t slash = at.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : at.substr(0, slash);
    const std::string name = slash == std::string::npos ? at : at.substr(slash + 1);
    const unique_fd parent(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return {};
    struct stat st;
    if (fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      if (links == kMaxPageLinks) {
        errno = ELOOP;
        return {};
      }
      char target[PATH_MAX];
      const ssize_t n = readlinkat(parent.get(), name.c_str(), target, sizeof target);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof target) {
        if (n >= 0) errno = ENAMETOOLONG;
        return {};
      }
      const std::string link(target, n);
      at = link[0] == '/' ? link : dir + "/" + link;
      continue;
    }
    return open_page_at(parent.get(), name.c_str());
  }
}

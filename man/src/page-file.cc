// A page file opened once: see page-file.h.
#include "src/page-file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include "trustwalk/trustwalk.h"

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
  // As before the walk: a name that ends in '/' names no page file.
  const size_t length = strlen(path);
  if (length > 0 && path[length - 1] == '/') {
    errno = ENOENT;
    return {};
  }
  // A page shown takes no trust: links of any owner are followed, nothing is refused.
  trustwalk::walk_rules rules;
  rules.refuse_breaks = false;
  trustwalk::walked_path walked;
  if (!trustwalk::walk_path(walked, rules, path)) return {};
  if (walked.leaf.empty()) {
    // A directory: something that is no regular file stands there.
    opened_page page;
    page.present = true;
    page.st = walked.status();
    return page;
  }
  return open_page_at(walked.dir.get(), walked.leaf.c_str());
}

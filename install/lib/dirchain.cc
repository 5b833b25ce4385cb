#include "lib/dirchain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "jastel/jastel.h"
#include "lib/checked_alloc.h"
#include "lib/error.h"
#include "lib/filenames.h"
#include "lib/quote.h"

namespace {

// Mode of intermediate directories while the chain is made, when the requested one would keep
// the program out of them or would be unsafe before the owner is set.
constexpr mode_t kTemporaryMode = 0700;
constexpr mode_t kOwnerWriteSearch = 0300;
constexpr mode_t kSpecialBits = 07000;
constexpr mode_t kPermissionBits = 0777;
// Symbolic links followed in one name, as many as the kernel follows in one look-up.
constexpr int kLinkLimit = 40;

// Walking opens each directory for looking up names only: that needs no read permission, as
// changing into it needed none.
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A directory descriptor closed with its holder; AT_FDCWD stands for the working directory.
class dir_fd {
 public:
  explicit dir_fd(int fd = -1) : fd_(fd) {}
  ~dir_fd() { reset(-1); }
  dir_fd(dir_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  dir_fd& operator=(dir_fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  dir_fd(const dir_fd&) = delete;
  dir_fd& operator=(const dir_fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0 || fd_ == AT_FDCWD; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) {
      const int saved = errno;
      close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

int open_dir_at(int parent, const char* name, int* links);

// Whether a symbolic link of this owner may be followed: only root and the run's own user can
// have put it there, so no other user decides where it leads.
bool trusted_link_owner(uid_t owner) {
  return owner == 0 || owner == geteuid();
}

// The directory that the link held by `link` (an entry of `parent`) leads to, walked by
// open_dir_at component by component; -1 with errno set.
int follow_link(int parent, int link, int* links) {
  if (++*links > kLinkLimit) {
    errno = ELOOP;
    return -1;
  }
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlinkat(link, "", target.data(), target.size());
  if (length < 0) return -1;
  if (length == 0) {
    errno = ENOENT;
    return -1;
  }
  if (static_cast<size_t>(length) == target.size()) {
    errno = ENAMETOOLONG;  // cut short
    return -1;
  }
  target.resize(static_cast<size_t>(length));
  const bool absolute = target[0] == '/';
  dir_fd held(absolute ? open("/", kWalkFlags) : -1);
  if (absolute && !held.valid()) return -1;
  int at = absolute ? held.get() : parent;
  for (size_t start = 0; start < target.size();) {
    size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    if (end > start) {
      const std::string component = target.substr(start, end - start);
      held = dir_fd(open_dir_at(at, component.c_str(), links));
      if (!held.valid()) return -1;
      at = held.get();
    }
    start = end + 1;
  }
  return held.release();
}

// Opens the directory `name` of `parent` for walking (-1 with errno set). A symbolic link there
// is followed only when root or the run's user owns it, and its target is walked the same way;
// anything else that is no directory is ENOTDIR.
int open_dir_at(int parent, const char* name, int* links) {
  const int fd = openat(parent, name, kWalkFlags);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  dir_fd entry(openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!entry.valid() || fstat(entry.get(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return entry.release();  // a directory has come in meanwhile
  if (!S_ISLNK(st.st_mode) || !trusted_link_owner(st.st_uid)) {
    errno = ENOTDIR;
    return -1;
  }
  return follow_link(parent, entry.get(), links);
}

// Opens a directory this run has just made, never through a link: whoever may write to its
// parent can have put anything under the name since.
int open_made_dir(int parent, const char* name) {
  return openat(parent, name, kWalkFlags);
}

// A descriptor of the walked directory `dir` that its mode and owner can be changed through; -1
// with EACCES when the run's user may not read it.
int open_for_change(int dir) {
  return openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool change_owner(int dir, uid_t owner, gid_t group) {
  const dir_fd changing(open_for_change(dir));
  if (changing.valid()) return fchown(changing.get(), owner, group) == 0;
  if (errno != EACCES) return false;
  return fchownat(dir, "", owner, group, AT_EMPTY_PATH) == 0;
}

bool change_mode(int dir, mode_t mode) {
  const dir_fd changing(open_for_change(dir));
  if (changing.valid()) return fchmod(changing.get(), mode) == 0;
  if (errno != EACCES) return false;
  // A directory of the run's own user that it may not read: through the descriptor's own entry,
  // which reaches the same directory whatever happens to its name.
  const std::string own = "/proc/self/fd/" + std::to_string(dir);
  return chmod(own.c_str(), mode) == 0;
}

// Opens the existing directory `name` (completed by the dot rule) for walking; -1 with errno
// set.
int open_existing_dir(const char* name, int* links) {
  const std::string stored = jastel::created_name(name);
  const char* rest = stored.c_str();
  dir_fd current(*rest == '/' ? open("/", kWalkFlags) : AT_FDCWD);
  if (!current.valid()) return -1;
  while (*rest != '\0') {
    while (*rest == '/') ++rest;
    const size_t length = std::strcspn(rest, "/");
    if (length == 0) break;
    const std::string component(rest, length);
    current = dir_fd(open_dir_at(current.get(), component.c_str(), links));
    if (!current.valid()) return -1;
    rest += length;
  }
  if (current.get() == AT_FDCWD) return open(".", kWalkFlags);
  return current.release();
}

// One call's state: the private copy of the name, and where the walk stands.
class chain_maker {
 public:
  chain_maker(const char* name, mode_t mode, mode_t parent_mode, uid_t owner, gid_t group,
              bool preserve_existing, const char* verbose_format, bool quiet_if_there = false)
      : copy_(checked_strdup(name)),
        mode_(mode),
        parent_mode_(parent_mode),
        owner_(owner),
        group_(group),
        owner_requested_(owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)),
        preserve_existing_(preserve_existing),
        verbose_format_(verbose_format),
        quiet_if_there_(quiet_if_there) {
    drop_trailing_slashes(copy_);
    reprotect_ = (parent_mode & kOwnerWriteSearch) != kOwnerWriteSearch ||
                 (owner_requested_ && (parent_mode & kSpecialBits) != 0);
  }
  ~chain_maker() { std::free(copy_); }
  chain_maker(const chain_maker&) = delete;
  chain_maker& operator=(const chain_maker&) = delete;

  bool make();

  // Whether fix_up has anything to do.
  bool fix_up_wanted() const { return owner_requested_ || (mode_ & ~kPermissionBits) != 0; }

  // Gives the directory walked to as `dir` the owner, group and special bits asked for; `dir`
  // -1 means it could not be reached, for the reason `open_error`. `shown` names it in messages.
  bool fix_up(int dir, int open_error, const char* shown) const;

 private:
  bool walk();
  void step_into(dir_fd next, bool reprotect_at, size_t slash_offset);
  void verbose(const char* shown) const {
    if (verbose_format_ != nullptr) report_error(0, 0, verbose_format_, quote_name(shown));
  }
  void restore_parent_modes(bool* ok);

  char* copy_;
  mode_t mode_;
  mode_t parent_mode_;
  uid_t owner_;
  gid_t group_;
  bool owner_requested_;
  bool preserve_existing_;
  const char* verbose_format_;
  // The last directory was found by the first status query, under a name without "..": it is
  // not reported when it is still there.
  bool quiet_if_there_;
  bool reprotect_;
  int links_ = 0;
  // The directory the walk stands in, and the descriptor that holds it when the re-protect list
  // does not.
  int at_ = AT_FDCWD;
  dir_fd held_;
  // Intermediate directories made with the temporary mode, each by the offset of the '/' that
  // ends it in the private copy and a descriptor kept from the walk; the deepest last.
  std::vector<std::pair<size_t, dir_fd>> reprotect_list_;
};

bool chain_maker::fix_up(int dir, int open_error, const char* shown) const {
  bool ok = true;
  if (owner_requested_ && (dir < 0 || !change_owner(dir, owner_, group_))) {
    report_error(0, dir < 0 ? open_error : errno, "cannot change owner and/or group of %s",
                 quote_name(shown));
    ok = false;
  }
  if ((mode_ & ~kPermissionBits) != 0 && (dir < 0 || !change_mode(dir, mode_))) {
    report_error(0, dir < 0 ? open_error : errno, "cannot change permissions of %s",
                 quote_name(shown));
    ok = false;
  }
  return ok;
}

// Walks on into `next`, which stays open as long as the walk needs it; a directory on the
// re-protect list keeps it open until its final mode is given.
void chain_maker::step_into(dir_fd next, bool reprotect_at, size_t slash_offset) {
  at_ = next.get();
  if (reprotect_at) {
    reprotect_list_.emplace_back(slash_offset, std::move(next));
    held_.reset(-1);
  } else {
    held_ = std::move(next);
  }
}

// Makes every directory of the chain but the last, each inside the descriptor of the one before,
// and leaves the walk at the last one's parent; false after a reported failure.
bool chain_maker::walk() {
  mode_t intermediate_mode = reprotect_ ? kTemporaryMode : parent_mode_;
  char* component = copy_;
  while (*component == '/') ++component;
  // Components are split at '/' only: a backslash or a drive prefix belongs to a component.
  for (char* slash; (slash = std::strchr(component, '/')) != nullptr;) {
    *slash = '\0';
    const std::string stored = jastel::created_name(component);
    const bool made = mkdirat(at_, stored.c_str(), intermediate_mode) == 0;
    const int make_error = errno;
    bool ok = true;
    dir_fd next;
    if (made) {
      verbose(copy_);
      next = dir_fd(open_made_dir(at_, stored.c_str()));
      if (!next.valid()) {
        report_error(0, errno, "cannot chdir to directory %s", quote_name(copy_));
        ok = false;
      } else if (owner_requested_ && !change_owner(next.get(), owner_, group_)) {
        report_error(0, errno, "cannot change owner and/or group of %s", quote_name(copy_));
        ok = false;
      }
    } else {
      next = dir_fd(open_dir_at(at_, stored.c_str(), &links_));
      if (!next.valid()) {
        report_error(0, make_error, "cannot create directory %s", quote_name(copy_));
        ok = false;
      }
    }
    *slash = '/';
    if (!ok) return false;
    // Only a directory with the requested owner gets the parent mode later: set-id bits must
    // never reach one whose owner or group could not be given.
    step_into(std::move(next), made && reprotect_, slash - copy_);
    component = slash + 1;
    while (*component == '/') ++component;
  }
  return true;
}

bool chain_maker::make() {
  mode_t old_mask = umask(0);
  if (copy_[0] == '/') {
    held_.reset(open("/", kWalkFlags));
    at_ = held_.get();
  }
  bool ok = at_ != -1;
  if (!ok) report_error(0, errno, "cannot create directory %s", quote_name(copy_));
  ok = ok && walk();
  umask(old_mask);
  if (ok) {
    char* last = std::strrchr(copy_, '/');
    const std::string stored = jastel::created_name(last != nullptr ? last + 1 : copy_);
    const char* entry = stored.empty() ? "." : stored.c_str();  // empty: the name is a root
    const bool made = mkdirat(at_, entry, mode_) == 0;
    const int make_error = errno;
    dir_fd found;
    if (!made) found = dir_fd(open_dir_at(at_, entry, &links_));
    if (!made && !found.valid()) {
      report_error(0, make_error, "cannot create directory %s", quote_name(copy_));
      ok = false;
    } else {
      // The line is written whenever the last directory is there after the walk, also when it
      // was there already (reached through ".."), except for a name that the status query found
      // as it stands (too long for the name rules). It keeps its owner, group and mode when
      // existing directories are preserved.
      if (made || !quiet_if_there_) verbose(copy_);
      if ((made || !preserve_existing_) && fix_up_wanted()) {
        if (made) found = dir_fd(open_made_dir(at_, entry));
        const int open_error = errno;
        ok = fix_up(found.get(), open_error, copy_);
      }
    }
  }
  restore_parent_modes(&ok);
  return ok;
}

// Gives the intermediate directories made with the temporary mode their parent mode, deepest
// first, through the descriptors kept from the walk.
void chain_maker::restore_parent_modes(bool* ok) {
  for (auto it = reprotect_list_.rbegin(); it != reprotect_list_.rend(); ++it) {
    if (!change_mode(it->second.get(), parent_mode_)) {
      const int error = errno;
      copy_[it->first] = '\0';
      report_error(0, error, "cannot change permissions of %s", quote_name(copy_));
      copy_[it->first] = '/';
      *ok = false;
    }
  }
}

}  // namespace

bool make_dir_with_ancestors(const char* name, mode_t mode, mode_t parent_mode, uid_t owner,
                             gid_t group, bool preserve_existing, const char* verbose_format) {
  struct stat st;
  bool found_as_named = false;
  if (jastel::stat(name, &st) == 0) {
    // A name through "..", or one the name rules cannot vouch for, is walked as if missing;
    // for -D an existing directory is never touched (the walk leaves it alone too).
    int alias = is_suffix_alias(name);
    bool through_dots = std::strstr(name, "..") != nullptr;
    bool counts_missing = through_dots || alias != 0;
    found_as_named = S_ISDIR(st.st_mode) && !through_dots;
    // A directory reached through ".." is walked for -D too, so that -v reports it as -d does.
    if (found_as_named && preserve_existing && alias != 1) return true;
    if (!counts_missing) {
      if (!S_ISDIR(st.st_mode)) {
        report_error(0, 0, "%s exists but is not a directory", quote_name(name));
        return false;
      }
      chain_maker maker(name, mode, parent_mode, owner, group, preserve_existing, verbose_format);
      if (!maker.fix_up_wanted()) return true;
      int links = 0;
      const dir_fd existing(open_existing_dir(name, &links));
      const int open_error = errno;
      return maker.fix_up(existing.get(), open_error, name);
    }
  } else if (errno != ENOENT) {
    report_error(0, errno, "%s", quote_name(name));
    return false;
  }
  if (*name == '\0') {
    report_error(0, ENOENT, "%s", quote_name(name));
    return false;
  }
  chain_maker maker(name, mode, parent_mode, owner, group, preserve_existing, verbose_format,
                    found_as_named);
  return maker.make();
}

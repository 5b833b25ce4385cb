#include "lib/dirchain.h"

#include <dirent.h>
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
constexpr mode_t kSpecialBits = 07000;
constexpr mode_t kPermissionBits = 0777;
// Symbolic links followed in one name, as many as the kernel follows in one look-up.
constexpr int kLinkLimit = 40;

// Walking opens each directory for looking up names only: that needs no read permission, as
// changing into it needed none.
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A directory the run made is opened for reading: its list is looked at, and its owner and mode
// are changed through the descriptor (it is made so that its owner may read it).
constexpr int kMadeFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kOwnerRead = 0400;
constexpr mode_t kOwnerAll = 0700;
// Room for a few entries of a directory list at a time.
constexpr size_t kListBuffer = 1024;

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

// Set when the last open_dir_at failed on a symbolic link that it may not follow.
bool link_refused = false;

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
  link_refused = false;
  const int fd = openat(parent, name, kWalkFlags);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  dir_fd entry(openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!entry.valid() || fstat(entry.get(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return entry.release();  // a directory has come in meanwhile
  if (!S_ISLNK(st.st_mode) || !trusted_link_owner(st.st_uid)) {
    link_refused = S_ISLNK(st.st_mode);
    errno = ENOTDIR;
    return -1;
  }
  return follow_link(parent, entry.get(), links);
}

// Only "." and ".." in the directory open for reading as `fd`; false with errno set when it
// cannot be read.
bool is_empty(int fd) {
  alignas(dirent64) char buffer[kListBuffer];
  for (;;) {
    const ssize_t length = getdents64(fd, buffer, sizeof buffer);
    if (length < 0) return false;
    if (length == 0) return true;
    for (ssize_t at = 0; at < length;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        errno = EPERM;
        return false;
      }
      at += entry->d_reclen;
    }
  }
}

// Opens a directory this run has just made, never through a link, and only when it is still
// the one made: the run's user's, and empty. Whoever may write to its parent can have put
// anything under the name since, a directory of their own included. -1 with errno set (EPERM
// for a directory that is not as made). `status`, when given, receives its status.
int open_made_dir(int parent, const char* name, struct stat* status) {
  dir_fd made(openat(parent, name, kMadeFlags));
  struct stat own;
  struct stat& st = status != nullptr ? *status : own;
  if (!made.valid() || fstat(made.get(), &st) != 0) return -1;
  if (st.st_uid != geteuid()) {
    errno = EPERM;
    return -1;
  }
  if (!is_empty(made.get())) return -1;
  return made.release();
}

// A descriptor of the walked directory `dir` that its mode and owner can be changed through; -1
// with EACCES when the run's user may not read it.
int open_for_change(int dir) {
  return openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// `readable`: `dir` is open for reading already, and serves as it is.
bool change_owner(int dir, bool readable, uid_t owner, gid_t group) {
  if (readable) return fchown(dir, owner, group) == 0;
  const dir_fd changing(open_for_change(dir));
  if (changing.valid()) return fchown(changing.get(), owner, group) == 0;
  if (errno != EACCES) return false;
  return fchownat(dir, "", owner, group, AT_EMPTY_PATH) == 0;
}

bool change_mode(int dir, bool readable, mode_t mode) {
  if (readable) return fchmod(dir, mode) == 0;
  const dir_fd changing(open_for_change(dir));
  if (changing.valid()) return fchmod(changing.get(), mode) == 0;
  if (errno != EACCES) return false;
  // An existing directory of the run's own user that it may not read: through the descriptor's
  // own entry, which reaches the same directory whatever happens to its name. Where /proc is not
  // there, the reason is that the directory may not be read.
  const std::string own = "/proc/self/fd/" + std::to_string(dir);
  if (chmod(own.c_str(), mode) == 0) return true;
  if (errno == ENOENT) errno = EACCES;
  return false;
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

// Reports a directory of the chain that could not be reached: another user's symbolic link as
// such, anything else as `format` with the system error `error`.
void report_unreached(int error, const char* format, const char* shown) {
  if (link_refused) {
    report_error(0, 0, "will not follow another user's symbolic link %s", quote_name(shown));
  } else {
    report_error(0, error, format, quote_name(shown));
  }
}

bool same_dir(const struct stat& st, dev_t device, ino_t inode) {
  return st.st_dev == device && st.st_ino == inode;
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
    // A directory the run makes is opened for reading, so its owner must be able to read it
    // until it is checked.
    reprotect_ = (parent_mode & kOwnerAll) != kOwnerAll ||
                 (owner_requested_ && (parent_mode & kSpecialBits) != 0);
  }
  ~chain_maker() { std::free(copy_); }
  chain_maker(const chain_maker&) = delete;
  chain_maker& operator=(const chain_maker&) = delete;

  // Makes the chain; with `last`, that receives a descriptor of the last directory (for looking
  // up names in it) when the call succeeds.
  bool make(dir_fd* last = nullptr);

  // Whether fix_up has anything to do.
  bool fix_up_wanted() const { return owner_requested_ || (mode_ & ~kPermissionBits) != 0; }

  // Gives the directory walked to as `dir` (open for reading when `readable`) the owner, group
  // and special bits asked for, and the whole mode with `whole_mode`; `dir` -1 means it could
  // not be reached, for the reason `open_error`. `shown` names it in messages.
  bool fix_up(int dir, bool readable, int open_error, const char* shown,
              bool whole_mode = false) const;

 private:
  // A directory the walk went through: the component that named it in the private copy, and
  // what it was.
  struct step {
    size_t start;  // offset of the component
    size_t end;    // offset of the '/' that ends it
    dev_t device;
    ino_t inode;
    bool made;
    bool reprotect;  // made with the temporary mode: gets the parent mode at the end
  };
  static constexpr size_t kNoStep = static_cast<size_t>(-1);

  bool walk();
  bool record_step(int fd, const struct stat* made_status, size_t start, size_t end);
  int reach_again(size_t index, int* error) const;
  int parent_of(int dir, size_t index) const;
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
  // The root directory for a name that starts with '/'; the walk starts there, else in the
  // working directory.
  dir_fd root_;
  // The directory the walk stands in, and the descriptor that holds it.
  int at_ = AT_FDCWD;
  dir_fd held_;
  // With the re-protect rule on, every directory walked through, outermost first: the ones
  // made with the temporary mode are reached again at the end, so only the one at hand is open
  // however long the chain.
  std::vector<step> steps_;
  size_t first_reprotect_ = kNoStep;
};

bool chain_maker::fix_up(int dir, bool readable, int open_error, const char* shown,
                         bool whole_mode) const {
  bool ok = true;
  if (owner_requested_ && (dir < 0 || !change_owner(dir, readable, owner_, group_))) {
    report_error(0, dir < 0 ? open_error : errno, "cannot change owner and/or group of %s",
                 quote_name(shown));
    ok = false;
  }
  if ((whole_mode || (mode_ & ~kPermissionBits) != 0) &&
      (dir < 0 || !change_mode(dir, readable, mode_))) {
    report_error(0, dir < 0 ? open_error : errno, "cannot change permissions of %s",
                 quote_name(shown));
    ok = false;
  }
  return ok;
}

// Keeps what the re-protect rule needs of the directory just walked into as `fd`; false after a
// reported failure.
bool chain_maker::record_step(int fd, const struct stat* made_status, size_t start, size_t end) {
  struct stat st;
  if (made_status == nullptr && fstat(fd, &st) != 0) {
    copy_[end] = '\0';
    report_error(0, errno, "cannot chdir to directory %s", quote_name(copy_));
    copy_[end] = '/';
    return false;
  }
  const struct stat& found = made_status != nullptr ? *made_status : st;
  const bool reprotect = made_status != nullptr;
  if (reprotect && first_reprotect_ == kNoStep) first_reprotect_ = steps_.size();
  steps_.push_back({start, end, found.st_dev, found.st_ino, made_status != nullptr, reprotect});
  return true;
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
    struct stat made_status;
    if (made) {
      verbose(copy_);
      next = dir_fd(open_made_dir(at_, stored.c_str(), &made_status));
      if (!next.valid()) {
        report_error(0, errno, "cannot chdir to directory %s", quote_name(copy_));
        ok = false;
      } else if (owner_requested_ && !change_owner(next.get(), true, owner_, group_)) {
        report_error(0, errno, "cannot change owner and/or group of %s", quote_name(copy_));
        ok = false;
      }
    } else {
      next = dir_fd(open_dir_at(at_, stored.c_str(), &links_));
      if (!next.valid()) {
        report_unreached(make_error, "cannot create directory %s", copy_);
        ok = false;
      }
    }
    *slash = '/';
    // Only a directory with the requested owner gets the parent mode later: set-id bits must
    // never reach one whose owner or group could not be given.
    if (ok && reprotect_) {
      ok = record_step(next.get(), made ? &made_status : nullptr,
                       static_cast<size_t>(component - copy_), static_cast<size_t>(slash - copy_));
    }
    if (!ok) return false;
    at_ = next.get();
    held_ = std::move(next);
    component = slash + 1;
    while (*component == '/') ++component;
  }
  return true;
}

bool chain_maker::make(dir_fd* last) {
  mode_t old_mask = umask(0);
  if (copy_[0] == '/') {
    root_.reset(open("/", kWalkFlags));
    at_ = root_.get();
  }
  bool ok = at_ != -1;
  if (!ok) report_error(0, errno, "cannot create directory %s", quote_name(copy_));
  ok = ok && walk();
  umask(old_mask);
  if (ok) {
    char* slash = std::strrchr(copy_, '/');
    const std::string stored = jastel::created_name(slash != nullptr ? slash + 1 : copy_);
    const char* entry = stored.empty() ? "." : stored.c_str();  // empty: the name is a root
    // A directory that is opened is made so that its owner may read it: a mode that the owner
    // may not read is then given through that descriptor, which needs no /proc.
    const bool open_wanted = last != nullptr || fix_up_wanted();
    const bool temporary = open_wanted && (mode_ & kOwnerRead) == 0;
    const bool made = mkdirat(at_, entry, temporary ? kTemporaryMode : mode_) == 0;
    const int make_error = errno;
    dir_fd found;
    if (!made) found = dir_fd(open_dir_at(at_, entry, &links_));
    if (!made && !found.valid()) {
      report_unreached(make_error, "cannot create directory %s", copy_);
      ok = false;
    } else {
      // The line is written whenever the last directory is there after the walk, also when it
      // was there already (reached through ".."), except for a name that the status query found
      // as it stands (too long for the name rules). It keeps its owner, group and mode when
      // existing directories are preserved.
      if (made || !quiet_if_there_) verbose(copy_);
      int open_error = 0;
      if (made && open_wanted) {
        found = dir_fd(open_made_dir(at_, entry, nullptr));
        open_error = errno;
        // A directory that is not the one made gets nothing; nor does one that could not be
        // opened when there is nothing to report about it otherwise.
        if (!found.valid() && (open_error == EPERM || !(fix_up_wanted() || temporary))) {
          report_error(0, open_error, "cannot chdir to directory %s", quote_name(copy_));
          ok = false;
        }
      }
      if (ok && (made || !preserve_existing_) && (fix_up_wanted() || temporary)) {
        ok = fix_up(found.get(), made, open_error, copy_, temporary);
      }
      if (ok && last != nullptr) *last = std::move(found);
    }
  }
  restore_parent_modes(&ok);
  return ok;
}

// A descriptor of the directory above `dir` when that is the walk's step `index`, else -1.
int chain_maker::parent_of(int dir, size_t index) const {
  dir_fd up(openat(dir, "..", kWalkFlags));
  struct stat st;
  if (!up.valid() || fstat(up.get(), &st) != 0 ||
      !same_dir(st, steps_[index].device, steps_[index].inode)) {
    return -1;
  }
  return up.release();
}

// The walk's step `index` reached again from where the walk started, each directory on the way
// checked to be the one walked through; -1 with the reason in `error` (EPERM for another
// directory).
int chain_maker::reach_again(size_t index, int* error) const {
  int links = 0;
  int at = root_.valid() ? root_.get() : AT_FDCWD;
  dir_fd held;
  for (size_t i = 0; i <= index; ++i) {
    const step& s = steps_[i];
    const std::string stored =
        jastel::created_name(std::string(copy_ + s.start, s.end - s.start).c_str());
    held = dir_fd(s.made ? openat(at, stored.c_str(), kWalkFlags)
                         : open_dir_at(at, stored.c_str(), &links));
    struct stat st;
    if (!held.valid() || fstat(held.get(), &st) != 0) {
      *error = errno;
      return -1;
    }
    if (!same_dir(st, s.device, s.inode)) {
      *error = EPERM;
      return -1;
    }
    at = held.get();
  }
  return held.release();
}

// Gives the intermediate directories made with the temporary mode their parent mode, deepest
// first. Only the directory at hand and the one above it are open: each is reached from the
// one below it through "..", or else again from where the walk started, and taken only when it
// is the directory the walk went through. The one above is opened before the mode may shut the
// run out.
void chain_maker::restore_parent_modes(bool* ok) {
  if (first_reprotect_ == kNoStep) return;
  dir_fd current = std::move(held_);  // the deepest step's
  for (size_t i = steps_.size(); i-- > first_reprotect_;) {
    int error = 0;
    if (!current.valid() && steps_[i].reprotect) current = dir_fd(reach_again(i, &error));
    dir_fd up;
    if (current.valid() && i > first_reprotect_) up = dir_fd(parent_of(current.get(), i - 1));
    if (steps_[i].reprotect &&
        (!current.valid() || !change_mode(current.get(), false, parent_mode_))) {
      if (current.valid()) error = errno;
      copy_[steps_[i].end] = '\0';
      report_error(0, error, "cannot change permissions of %s", quote_name(copy_));
      copy_[steps_[i].end] = '/';
      *ok = false;
    }
    current = std::move(up);
  }
}

// Both entry points; with `last` (for -D, which preserves existing directories) the last
// directory is reached by the link rule also when its whole name is found as it stands, and
// a descriptor of it is handed back.
bool make_chain(const char* name, mode_t mode, mode_t parent_mode, uid_t owner, gid_t group,
                bool preserve_existing, const char* verbose_format, dir_fd* last) {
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
    if (found_as_named && preserve_existing && alias != 1) {
      if (last == nullptr) return true;
      int links = 0;
      *last = dir_fd(open_existing_dir(name, &links));
      // Otherwise the walk makes what has gone since, or names what it may not follow.
      if (last->valid()) return true;
    } else if (!counts_missing) {
      if (!S_ISDIR(st.st_mode)) {
        report_error(0, 0, "%s exists but is not a directory", quote_name(name));
        return false;
      }
      chain_maker maker(name, mode, parent_mode, owner, group, preserve_existing, verbose_format);
      if (!maker.fix_up_wanted()) return true;
      int links = 0;
      const dir_fd existing(open_existing_dir(name, &links));
      const int open_error = errno;
      // A link it may not follow is named by the walk, which stops there.
      if (existing.valid() || !link_refused) {
        return maker.fix_up(existing.get(), false, open_error, name);
      }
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
  return maker.make(last);
}

}  // namespace

bool make_dir_with_ancestors(const char* name, mode_t mode, mode_t parent_mode, uid_t owner,
                             gid_t group, bool preserve_existing, const char* verbose_format) {
  return make_chain(name, mode, parent_mode, owner, group, preserve_existing, verbose_format,
                    nullptr);
}

int open_dir_with_ancestors(const char* name, mode_t mode, uid_t owner, gid_t group,
                            const char* verbose_format) {
  dir_fd last;
  if (!make_chain(name, mode, mode, owner, group, true, verbose_format, &last)) return -1;
  return last.release();
}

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
#include "trustwalk/trustwalk.h"

namespace {

// Mode of intermediate directories while the chain is made, when the requested one would keep
// the program out of them or would be unsafe before the owner is set.
constexpr mode_t kTemporaryMode = 0700;
constexpr mode_t kSpecialBits = 07000;
constexpr mode_t kPermissionBits = 0777;

// Walking opens each directory for looking up names only: that needs no read permission, as
// changing into it needed none.
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kOwnerRead = 0400;
constexpr mode_t kOwnerAll = 0700;

using trustwalk::unique_fd;
using trustwalk::walk_failure;
using trustwalk::walked_path;

// The walk's rules here: links followed only when root or the run's user owns them, another
// user's refused; nothing else judged.
trustwalk::walk_rules link_rules() {
  return trustwalk::walk_rules{};
}

// The error a make of the component would have met: one whose walk failed after it was found (a
// link followed: `links_before` is the count before the component) was there already.
int component_error(const walked_path& w, int links_before) {
  return w.links > links_before ? EEXIST : errno;
}

// A descriptor of the walked directory `dir` that its mode and owner can be changed through; -1
// with EACCES when the run's user may not read it.
int open_for_change(int dir) {
  return openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// `readable`: `dir` is open for reading already, and serves as it is.
bool change_owner(int dir, bool readable, uid_t owner, gid_t group) {
  if (readable) return fchown(dir, owner, group) == 0;
  const unique_fd changing(open_for_change(dir));
  if (changing.valid()) return fchown(changing.get(), owner, group) == 0;
  if (errno != EACCES) return false;
  return fchownat(dir, "", owner, group, AT_EMPTY_PATH) == 0;
}

bool change_mode(int dir, bool readable, mode_t mode) {
  if (readable) return fchmod(dir, mode) == 0;
  const unique_fd changing(open_for_change(dir));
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

// Opens the existing directory `name` (completed by the dot rule) for walking, by the link rule;
// -1 with errno set. `refused` tells whether a link it may not follow stopped it.
int open_existing_dir(const char* name, bool* refused) {
  walked_path w;
  const std::string stored = jastel::created_name(name);
  const bool walked = trustwalk::walk_path(w, link_rules(), stored.c_str());
  *refused = !walked && w.failure == walk_failure::refused;
  if (*refused) errno = ENOTDIR;
  if (!walked) return -1;
  if (!w.leaf.empty()) {
    errno = ENOTDIR;
    return -1;
  }
  if (w.dir.get() == AT_FDCWD) return open(".", kWalkFlags);
  return w.dir.release();
}

// Reports a component of the chain that the walk could not take: another user's symbolic link
// as such, a directory made that proved not to be the run's own and empty as one that cannot be
// entered, anything else as one that cannot be made, with `error`.
void report_not_taken(const walked_path& w, int error, const char* shown) {
  if (w.failure == walk_failure::refused) {
    report_error(0, 0, "will not follow another user's symbolic link %s", quote_name(shown));
  } else if (w.failure == walk_failure::not_own) {
    report_error(0, error, "cannot chdir to directory %s", quote_name(shown));
  } else {
    report_error(0, error, "cannot create directory %s", quote_name(shown));
  }
}

bool same_dir(const struct stat& st, dev_t device, ino_t inode) {
  return st.st_dev == device && st.st_ino == inode;
}

// One call's state: the private copy of the name, and the walk.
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
  bool make(unique_fd* last = nullptr);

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
  // The walk: it stands in the directory reached so far, the one descriptor open at any depth.
  walked_path walk_;
  // Whether the walk made the component it took last.
  bool made_ = false;
  // The deepest directory walked through before the last one, kept for restore_parent_modes.
  unique_fd held_;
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

// Makes every directory of the chain but the last, each inside the descriptor of the one before,
// and leaves the walk at the last one's parent; false after a reported failure.
bool chain_maker::walk() {
  walk_.rules.make_mode = reprotect_ ? kTemporaryMode : parent_mode_;
  char* component = copy_;
  while (*component == '/') ++component;
  // Components are split at '/' only: a backslash or a drive prefix belongs to a component.
  for (char* slash; (slash = std::strchr(component, '/')) != nullptr;) {
    *slash = '\0';
    const std::string stored = jastel::created_name(component);
    const int links_before = walk_.links;
    made_ = false;
    bool ok = trustwalk::walk_component(walk_, stored);
    if (!ok) {
      report_not_taken(walk_, component_error(walk_, links_before), copy_);
    } else if (!walk_.leaf.empty()) {
      // Something that is no directory stands there: making it failed.
      report_error(0, EEXIST, "cannot create directory %s", quote_name(copy_));
      ok = false;
    } else if (made_ && owner_requested_ && !change_owner(walk_.dir.get(), false, owner_, group_)) {
      report_error(0, errno, "cannot change owner and/or group of %s", quote_name(copy_));
      ok = false;
    }
    *slash = '/';
    // Only a directory with the requested owner gets the parent mode later: set-id bits must
    // never reach one whose owner or group could not be given.
    if (!ok) return false;
    if (reprotect_) {
      const struct stat& st = walk_.chain.back().st;
      if (made_ && first_reprotect_ == kNoStep) first_reprotect_ = steps_.size();
      steps_.push_back({static_cast<size_t>(component - copy_), static_cast<size_t>(slash - copy_),
                        st.st_dev, st.st_ino, made_, made_});
    }
    component = slash + 1;
    while (*component == '/') ++component;
  }
  return true;
}

bool chain_maker::make(unique_fd* last) {
  mode_t old_mask = umask(0);
  trustwalk::walk_rules rules = link_rules();
  rules.make = true;
  // Each directory made is reported as soon as it is there, before it is opened.
  rules.hook = [this](const walked_path&, trustwalk::walk_event event) {
    if (event == trustwalk::walk_event::made) {
      made_ = true;
      verbose(copy_);
    }
    return true;
  };
  bool ok = trustwalk::walk_begin(walk_, rules, copy_[0] == '/');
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
    if (first_reprotect_ != kNoStep) held_.reset(fcntl(walk_.dir.get(), F_DUPFD_CLOEXEC, 0));
    const int links_before = walk_.links;
    made_ = false;
    bool walked;
    int walk_error = 0;
    if (open_wanted) {
      // Made and taken only when it proves to be the run's own and empty.
      walk_.rules.make_mode = temporary ? kTemporaryMode : mode_;
      walked = trustwalk::walk_component(walk_, entry);
      walk_error = component_error(walk_, links_before);
    } else {
      // Not opened when made: only an existing one is walked to, by the link rule.
      made_ = mkdirat(walk_.dir.get(), entry, mode_) == 0;
      walk_error = errno;
      if (made_) verbose(copy_);
      walk_.rules.make = false;
      walked = made_ || trustwalk::walk_component(walk_, entry);
    }
    if (walked && !made_ && !walk_.leaf.empty()) {
      walked = false;
      walk_error = EEXIST;
    }
    // The name led back to the working directory, which the walk holds by no descriptor.
    if (walked && open_wanted && walk_.dir.get() == AT_FDCWD) {
      walk_.dir.reset(open(".", kWalkFlags));
      if (!walk_.dir.valid()) {
        walked = false;
        walk_error = errno;
      }
    }
    if (!walked && (!made_ || walk_.failure != walk_failure::not_own)) {
      report_not_taken(walk_, walk_error, copy_);
      ok = false;
    } else {
      // The line is written whenever the last directory is there after the walk, also when it
      // was there already (reached through ".."), except for a name that the status query found
      // as it stands (too long for the name rules). It keeps its owner, group and mode when
      // existing directories are preserved.
      if (!made_ && !quiet_if_there_) verbose(copy_);
      unique_fd found;
      bool readable = false;
      int open_error = walk_error;
      if (walked && open_wanted) {
        found = std::move(walk_.dir);
        // One made is given its owner and mode through a descriptor open for reading.
        if (made_ && (fix_up_wanted() || temporary)) {
          unique_fd reading(open_for_change(found.get()));
          if (reading.valid()) {
            if (last != nullptr) *last = std::move(found);
            found = std::move(reading);
            readable = true;
          }
        }
      } else if (made_ && open_wanted) {
        // A directory that is not the one made gets nothing; nor does one that could not be
        // opened when there is nothing to report about it otherwise.
        if (open_error == EPERM || !(fix_up_wanted() || temporary)) {
          report_error(0, open_error, "cannot chdir to directory %s", quote_name(copy_));
          ok = false;
        }
      }
      if (ok && (made_ || !preserve_existing_) && (fix_up_wanted() || temporary)) {
        ok = fix_up(found.get(), readable, open_error, copy_, temporary);
      }
      if (ok && last != nullptr && !last->valid()) *last = std::move(found);
    }
  }
  restore_parent_modes(&ok);
  return ok;
}

// A descriptor of the directory above `dir` when that is the walk's step `index`, else -1.
int chain_maker::parent_of(int dir, size_t index) const {
  unique_fd up(openat(dir, "..", kWalkFlags));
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
  walked_path again;
  if (!trustwalk::walk_begin(again, link_rules(), copy_[0] == '/')) {
    *error = errno;
    return -1;
  }
  for (size_t i = 0; i <= index; ++i) {
    const step& s = steps_[i];
    const std::string stored =
        jastel::created_name(std::string(copy_ + s.start, s.end - s.start).c_str());
    // A directory the run made is reached again by its own name, never through a link.
    struct stat st;
    if (s.made && fstatat(again.dir.get(), stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode)) {
      *error = ENOTDIR;
      return -1;
    }
    if (!trustwalk::walk_component(again, stored)) {
      *error = errno;
      return -1;
    }
    if (!again.leaf.empty()) {
      *error = ENOTDIR;
      return -1;
    }
    if (!same_dir(again.chain.back().st, s.device, s.inode)) {
      *error = EPERM;
      return -1;
    }
  }
  if (again.dir.get() == AT_FDCWD) return open(".", kWalkFlags);
  return again.dir.release();
}

// Gives the intermediate directories made with the temporary mode their parent mode, deepest
// first. Only the directory at hand and the one above it are open: each is reached from the
// one below it through "..", or else again from where the walk started, and taken only when it
// is the directory the walk went through. The one above is opened before the mode may shut the
// run out.
void chain_maker::restore_parent_modes(bool* ok) {
  if (first_reprotect_ == kNoStep) return;
  unique_fd current = std::move(held_);  // the deepest step's
  for (size_t i = steps_.size(); i-- > first_reprotect_;) {
    int error = 0;
    if (!current.valid() && steps_[i].reprotect) current = unique_fd(reach_again(i, &error));
    unique_fd up;
    if (current.valid() && i > first_reprotect_) up = unique_fd(parent_of(current.get(), i - 1));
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
                bool preserve_existing, const char* verbose_format, unique_fd* last) {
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
      bool refused = false;
      *last = unique_fd(open_existing_dir(name, &refused));
      // Otherwise the walk makes what has gone since, or names what it may not follow.
      if (last->valid()) return true;
    } else if (!counts_missing) {
      if (!S_ISDIR(st.st_mode)) {
        report_error(0, 0, "%s exists but is not a directory", quote_name(name));
        return false;
      }
      chain_maker maker(name, mode, parent_mode, owner, group, preserve_existing, verbose_format);
      if (!maker.fix_up_wanted()) return true;
      bool refused = false;
      const unique_fd existing(open_existing_dir(name, &refused));
      const int open_error = errno;
      // A link it may not follow is named by the walk, which stops there.
      if (existing.valid() || !refused) {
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
  unique_fd last;
  if (!make_chain(name, mode, mode, owner, group, true, verbose_format, &last)) return -1;
  return last.release();
}

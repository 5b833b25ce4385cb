#include "lib/dirchain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jastel/jastel.h"
#include "lib/chdir-long.h"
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

// Whether a mkdir that failed on `name` found a directory there.
bool mkdir_found_directory(const char* name) {
  struct stat st;
  return jastel::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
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

  bool make(int* cwd_error);

  // Gives an existing or just made directory the owner, group and special bits asked for.
  // `shown` names it in messages; `made` tells whether this call created it.
  bool fix_up(const char* name, const char* shown, bool made) const;

 private:
  bool walk();
  void verbose(const char* shown) const {
    if (verbose_format_ != nullptr) report_error(0, 0, verbose_format_, quote_name(shown));
  }
  bool give_owner(const char* name, bool made) const {
    return (made ? jastel::lchown(name, owner_, group_) : jastel::chown(name, owner_, group_)) == 0;
  }
  void restore_parent_modes(bool cwd_lost);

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
  bool chdir_walk_ = false;
  // Intermediate directories made with the temporary mode, by the offset of the '/' that ends
  // each in the private copy; the deepest last.
  std::vector<size_t> reprotect_list_;
};

bool chain_maker::fix_up(const char* name, const char* shown, bool made) const {
  bool ok = true;
  if (owner_requested_ && !give_owner(name, made)) {
    report_error(0, errno, "cannot change owner and/or group of %s", quote_name(shown));
    ok = false;
  }
  if ((mode_ & ~kPermissionBits) != 0 && jastel::chmod(name, mode_) != 0) {
    report_error(0, errno, "cannot change permissions of %s", quote_name(shown));
    ok = false;
  }
  return ok;
}

// Makes every directory of the chain, entering each in turn with the chdir walk; false after a
// reported failure.
bool chain_maker::walk() {
  mode_t intermediate_mode = reprotect_ ? kTemporaryMode : parent_mode_;
  char* component = copy_;
  while (*component == '/') ++component;
  // Components are split at '/' only: a backslash or a drive prefix belongs to a component.
  for (char* slash; (slash = std::strchr(component, '/')) != nullptr;) {
    *slash = '\0';
    const char* op_name = chdir_walk_ ? component : copy_;
    bool made = jastel::mkdir(op_name, intermediate_mode) == 0;
    int make_error = errno;
    bool ok = true;
    if (made) {
      verbose(copy_);
      if (owner_requested_ && jastel::lchown(op_name, owner_, group_) != 0) {
        report_error(0, errno, "cannot change owner and/or group of %s", quote_name(copy_));
        ok = false;
      } else if (reprotect_) {
        // Only a directory with the requested owner gets the parent mode later: set-id bits
        // must never reach one whose owner or group could not be given.
        reprotect_list_.push_back(slash - copy_);
      }
    }
    if (ok && chdir_walk_ && jastel::chdir(op_name) != 0) {
      if (made) {
        report_error(0, errno, "cannot chdir to directory %s", quote_name(copy_));
      } else {
        report_error(0, make_error, "cannot create directory %s", quote_name(copy_));
      }
      ok = false;
    }
    if (ok && !chdir_walk_ && !made && !mkdir_found_directory(op_name)) {
      report_error(0, make_error, "cannot create directory %s", quote_name(copy_));
      ok = false;
    }
    *slash = '/';
    if (!ok) return false;
    component = slash + 1;
    while (*component == '/') ++component;
  }
  return true;
}

bool chain_maker::make(int* cwd_error) {
  mode_t old_mask = umask(0);
  cwd_record cwd;
  chdir_walk_ = cwd_save(&cwd) == 0;
  if (chdir_walk_ && copy_[0] == '/') {
    size_t leading = std::strspn(copy_, "/");
    if (chdir(leading == 2 ? "//" : "/") != 0) {
      cwd_release(&cwd);
      chdir_walk_ = false;
    }
  }

  bool ok = walk();
  umask(old_mask);
  if (ok) {
    char* last = std::strrchr(copy_, '/');
    const char* op_name = chdir_walk_ && last != nullptr ? last + 1 : copy_;
    bool made = jastel::mkdir(op_name, mode_) == 0;
    int make_error = errno;
    if (!made && !mkdir_found_directory(op_name)) {
      report_error(0, make_error, "cannot create directory %s", quote_name(copy_));
      ok = false;
    } else {
      // The line is written whenever the last directory is there after the walk, also when it
      // was there already (reached through ".."), except for a name that the status query found
      // as it stands (too long for the name rules). It keeps its owner, group and mode when
      // existing directories are preserved.
      if (made || !quiet_if_there_) verbose(copy_);
      if (made || !preserve_existing_) ok = fix_up(op_name, copy_, made);
    }
  }

  bool cwd_lost = false;
  if (chdir_walk_) {
    if (cwd_restore(&cwd) != 0) {
      *cwd_error = errno;
      cwd_lost = true;
    }
    cwd_release(&cwd);
  }
  for (auto it = reprotect_list_.rbegin(); it != reprotect_list_.rend(); ++it) {
    copy_[*it] = '\0';
    if (cwd_lost && copy_[0] != '/') {
      report_error(0, 0, "cannot change permissions of %s", quote_name(copy_));
      ok = false;
    } else if (jastel::chmod(copy_, parent_mode_) != 0) {
      report_error(0, errno, "cannot change permissions of %s", quote_name(copy_));
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool make_dir_with_ancestors(const char* name, mode_t mode, mode_t parent_mode, uid_t owner,
                             gid_t group, bool preserve_existing, const char* verbose_format,
                             int* cwd_error) {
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
      return maker.fix_up(name, name, false);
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
  return maker.make(cwd_error);
}

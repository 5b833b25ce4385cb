// The copy engine: one SOURCE to one DEST, with the refusals that keep data safe, the backup or
// removal of an existing DEST, and the destination table of a run into a directory.
#include "src/copy_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jastel/jastel.h"
#include "lib/backupfile.h"
#include "lib/checked_alloc.h"
#include "lib/error.h"
#include "lib/filenames.h"
#include "lib/hash.h"
#include "lib/quote.h"
#include "src/data_copy.h"
#include "src/rescue.h"

namespace {

// Size hint of the destination table: 61 expected entries (79 buckets).
constexpr uint32_t kDestTableRequest = 61;

// Report a failure of one copy with two quoted names (DEST or SOURCE first, as the message
// reads), or with one and the system error `errnum`, and give the engine's failed result.
bool report_and_fail_two(const char* format, const char* first, const char* second) {
  report_error(0, 0, format, quote_name_n(0, first), quote_name_n(1, second));
  return false;
}

bool report_and_fail(int errnum, const char* format, const char* name) {
  report_error(0, errnum, format, quote_name(name));
  return false;
}

// Files that exist are changed under the name the runtime stores them as ("x." is stored as x).
std::string stored(const char* name) {
  return jastel::stored_name(name);
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Whether renaming DEST to `backup` would replace the source's own directory entry: the backup
// name exists and is the very file that SOURCE names.
bool backup_would_destroy_source(const char* source, const struct stat& source_status,
                                 const char* backup) {
  if (std::strcmp(backup, source) == 0) return true;
  struct stat backup_status;
  int saved_errno = errno;
  bool same =
      jastel::lstat(backup, &backup_status) == 0 && same_inode(backup_status, source_status);
  errno = saved_errno;
  return same;
}

// Whether the two names are one entry of one directory, once the runtime's dot rule has made
// them the names they are stored under ("x" and "x." are one entry).
bool same_stored_entry(const char* source, const char* dest) {
  return same_dir_entry(jastel::created_name(source).c_str(), jastel::created_name(dest).c_str());
}

// Whether the two names are separate links of one file (never a link it would follow).
bool is_other_link(const char* name, const char* other) {
  struct stat name_status;
  struct stat other_status;
  int saved_errno = errno;
  bool linked = ::lstat(name, &name_status) == 0 && ::lstat(other, &other_status) == 0 &&
                same_inode(name_status, other_status);
  errno = saved_errno;
  return linked;
}

}  // namespace

bool can_chown_any() {
  return geteuid() == 0;
}

uint32_t dest_entry_hash(const void* entry, uint32_t bucket_count) {
  const dest_entry* e = static_cast<const dest_entry*>(entry);
  uint64_t h = rotate_hash_string(e->name, bucket_count) | static_cast<uint64_t>(e->inode);
  return static_cast<uint32_t>(h % bucket_count);
}

bool dest_entry_equal(const void* a, const void* b) {
  const dest_entry* x = static_cast<const dest_entry*>(a);
  const dest_entry* y = static_cast<const dest_entry*>(b);
  return x->inode == y->inode && x->device == y->device && same_dir_entry(x->name, y->name);
}

void dest_entry_free(void* entry) {
  dest_entry* e = static_cast<dest_entry*>(entry);
  free(e->name);
  free(e);
}

void create_dest_table(copy_options* co) {
  co->dest_table =
      ht_create(kDestTableRequest, nullptr, dest_entry_hash, dest_entry_equal, dest_entry_free);
}

bool check_same_file(const char* source, const struct stat* source_status, const char* dest,
                     const struct stat* dest_status, const copy_options* co) {
  if (!same_inode(*source_status, *dest_status)) return true;

  struct stat dest_link;
  struct stat source_link;
  if (jastel::lstat(dest, &dest_link) != 0 || jastel::lstat(source, &source_link) != 0) {
    return true;
  }
  bool source_is_link = S_ISLNK(source_link.st_mode);
  bool dest_is_link = S_ISLNK(dest_link.st_mode);
  if (source_is_link && dest_is_link) return true;

  bool same_entry = same_inode(source_link, dest_link);
  if (co->backup_type != kNoBackups) {
    if (same_entry) return !same_stored_entry(source, dest);
    return !(source_is_link && !dest_is_link);
  }
  if (dest_is_link) return true;
  if (same_entry && dest_link.st_nlink > 1 && !same_stored_entry(source, dest)) return true;
  return !source_is_link && !same_entry;
}

namespace {

// DEST as the engine found it before the copy.
struct dest_look {
  struct stat status;
  bool exists = false;
  bool dangling = false;  // a symbolic link that points nowhere
};

// What became of an existing DEST: where it is stored, and its backup when one was made.
struct old_dest {
  std::string stored;         // where DEST is stored, and where its backup returns
  owned<char> backup_name;    // chosen for the backup
  owned<char> backup;         // the backup name, once the backup is made
  std::string backup_stored;  // where the backup is made (the runtime's name rules applied)
  bool backup_is_link_of_dest = false;  // the backup name was another link of DEST's file
  bool numbered = false;                // a numbered backup, which never replaces a file
  int dir_fd = -1;                      // the directory of both names, through which they change
};

// Both names as entries of their directory.
const char* entry_of(const std::string& name) {
  return base_component(name.c_str());
}

// The directory of DEST and its backup.
int open_dest_dir(const std::string& stored_dest) {
  owned<char> dir(parent_dir_name(stored_dest.c_str()));
  return open_dir_to_search(dir.get());
}

// A DEST that names a file through a symbolic link is examined through it; a link that points
// nowhere still is a DEST to move aside, so that the copy never creates the file it names.
bool examine_dest(const char* dest, dest_look& look) {
  // The name's own status answers for a DEST that is absent (following it could find nothing
  // either) or that is no symbolic link (following it finds the same file).
  if (jastel::lstat(dest, &look.status) != 0) {
    if (errno == ENOENT) return true;
  } else if (!S_ISLNK(look.status.st_mode)) {
    look.exists = is_suffix_alias(dest) != 1;
    return true;
  }
  if (jastel::stat(dest, &look.status) == 0) {
    look.exists = is_suffix_alias(dest) != 1;
  } else if (errno != ENOENT) {
    return report_and_fail(errno, "cannot stat %s", dest);
  } else if (jastel::lstat(dest, &look.status) == 0) {
    // A dangling NAME.exe found only through the runtime's rule is no DEST either.
    look.exists = look.dangling = is_suffix_alias(dest) != 1;
  }
  return true;
}

// The refusals that keep an existing DEST as it is: the same file as SOURCE, a file this run
// created, a directory. True when the copy may go on.
bool may_replace(const char* source, const struct stat& source_status, const char* dest,
                 const dest_look& look, const copy_options* co) {
  if (!look.dangling && !check_same_file(source, &source_status, dest, &look.status, co)) {
    return report_and_fail_two("%s and %s are the same file", source, dest);
  }
  if (!S_ISDIR(look.status.st_mode) && co->dest_table != nullptr &&
      co->backup_type != kNumberedBackups) {
    dest_entry probe{const_cast<char*>(dest), look.status.st_ino, look.status.st_dev};
    if (ht_lookup(co->dest_table, &probe) != nullptr) {
      return report_and_fail_two("will not overwrite just-created %s with %s", dest, source);
    }
  }
  if (S_ISDIR(look.status.st_mode)) {
    return report_and_fail(0, "cannot overwrite directory %s with non-directory", dest);
  }
  return true;
}

// The refusals of a backup name whose file the rename would lose: the file that a symbolic
// link DEST points to (the link would take its place), or a file made earlier in this run.
// True when the rename may go on.
bool may_take_backup_name(const char* source, const char* dest, const dest_look& look,
                          const copy_options* co, const old_dest& old, const char* backup) {
  struct stat backup_status;
  int saved_errno = errno;
  if (::lstat(old.backup_stored.c_str(), &backup_status) != 0) {
    errno = saved_errno;
    return true;
  }
  struct stat dest_link;
  if (!look.dangling && same_inode(backup_status, look.status) &&
      ::lstat(old.stored.c_str(), &dest_link) == 0 && S_ISLNK(dest_link.st_mode)) {
    report_error(0, 0, "backing up %s would destroy %s;  %s not copied", quote_name_n(0, dest),
                 quote_name_n(1, backup), quote_name_n(2, source));
    return false;
  }
  if (co->dest_table != nullptr) {
    dest_entry probe{const_cast<char*>(backup), backup_status.st_ino, backup_status.st_dev};
    if (ht_lookup(co->dest_table, &probe) != nullptr) {
      return report_and_fail_two("will not overwrite just-created %s with %s", backup, dest);
    }
  }
  errno = saved_errno;
  return true;
}

// Gives a numbered backup name of DEST the next number; false, with the name left alone, for a
// name that has none to count on (cut to the length limit).
bool next_number(const char* dest, owned<char>& backup) {
  char* name = backup.release();
  const bool counted = next_numbered_backup(&name, std::strlen(dest));
  backup.reset(name);
  return counted;
}

// A numbered backup name never replaces a file: where the name is taken (the directory could
// not be read for the highest number, or another process took it since), the next free number
// is used. False when the name is taken and has no number to count on: a name cut to the
// directory's length limit.
bool take_free_number(const char* dest, owned<char>& backup) {
  const int saved_errno = errno;
  struct stat taken;
  bool free = true;
  while (free && ::lstat(jastel::created_name(backup.get()).c_str(), &taken) == 0) {
    free = next_number(dest, backup);
  }
  errno = saved_errno;
  return free;
}

// Chooses DEST's backup name (held in `old`), with the refusals of a name that would lose a
// file. Nothing is changed yet.
bool choose_backup(const char* source, const struct stat& source_status, const char* dest,
                   const dest_look& look, const copy_options* co, old_dest& old) {
  bool numbered = false;
  owned<char> backup(backup_file_name(dest, co->backup_type, &numbered));
  if (numbered && !take_free_number(dest, backup)) {
    return report_and_fail(EEXIST, "cannot backup %s", dest);
  }
  if (backup_would_destroy_source(source, source_status, backup.get())) {
    return report_and_fail_two("backing up %s would destroy source;  %s not copied", dest, source);
  }
  // An empty suffix, a long name cut back to itself, or a name the runtime stores as DEST ("x"
  // with the suffix ".") names DEST again: the rename would move nothing and the copy would
  // land on the old file.
  if (std::strcmp(backup.get(), dest) == 0 || stored(backup.get()) == old.stored) {
    return report_and_fail(EINVAL, "cannot backup %s", dest);
  }
  old.backup_stored = jastel::created_name(backup.get());
  if (!may_take_backup_name(source, dest, look, co, old, backup.get())) return false;
  // A backup name that is another link of DEST's file already holds the old data, and a rename
  // between two links of one file does nothing: DEST's own name is removed instead.
  old.backup_is_link_of_dest = is_other_link(old.backup_stored.c_str(), old.stored.c_str());
  old.numbered = numbered;
  old.backup_name = std::move(backup);
  return true;
}

// Opens the directory that the backup is made in (a copy of `dest_dir` when the caller walked to
// it); false after a reported failure.
bool open_backup_dir(const char* dest, int dest_dir, old_dest& old) {
  old.dir_fd = dest_dir >= 0 ? fcntl(dest_dir, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)
                             : open_dest_dir(old.stored);
  return old.dir_fd >= 0 || report_and_fail(errno, "cannot backup %s", dest);
}

// Renames DEST to its numbered backup name without ever replacing a file: a name taken since it
// was chosen gives way to the next number (held in `old`). 0, or -1 with errno set (EEXIST for a
// taken name that has no number: cut to the length limit).
int rename_to_numbered(const char* dest, old_dest& old) {
  while (jastel::rename_noreplace(old.dir_fd, entry_of(old.stored), entry_of(old.backup_stored)) !=
         0) {
    if (errno != EEXIST) return -1;
    if (!next_number(dest, old.backup_name)) {
      errno = EEXIST;
      return -1;
    }
    old.backup_stored = jastel::created_name(old.backup_name.get());
  }
  return 0;
}

// Moves an existing DEST out of the way of the new file: to the backup name chosen, or removed
// (in `dest_dir` when the caller walked to it).
bool move_dest_aside(const char* dest, const copy_options* co, int dest_dir, old_dest& old) {
  if (co->backup_type == kNoBackups) {
    const int removed = dest_dir >= 0 ? ::unlinkat(dest_dir, entry_of(old.stored), 0)
                                      : ::unlink(old.stored.c_str());
    if (removed != 0 && errno != ENOENT) {
      return report_and_fail(errno, "cannot remove %s", dest);
    }
    return true;
  }
  // The move and its record are one step to a signal, which puts the backup back.
  const rescue::hold held;
  int moved;
  if (old.backup_is_link_of_dest) {
    moved = ::unlinkat(old.dir_fd, entry_of(old.stored), 0);
  } else if (old.numbered) {
    moved = rename_to_numbered(dest, old);
  } else {
    moved = ::renameat(old.dir_fd, entry_of(old.stored), old.dir_fd, entry_of(old.backup_stored));
  }
  if (moved != 0) {
    // A DEST that has gone meanwhile leaves no backup, and the copy goes on.
    return errno == ENOENT || report_and_fail(errno, "cannot backup %s", dest);
  }
  old.backup = std::move(old.backup_name);
  rescue::backup_made(old.dir_fd, entry_of(old.stored), entry_of(old.backup_stored),
                      old.backup_is_link_of_dest);
  return true;
}

// After a failed copy: the backup returns under DEST's name, replacing in one step what the
// copy left there.
void put_backup_back(const char* dest, const old_dest& old, bool verbose) {
  const char* backup = old.backup.get();
  const rescue::hold held;
  rescue::backup_settled();
  if (::renameat(old.dir_fd, entry_of(old.backup_stored), old.dir_fd, entry_of(old.stored)) != 0) {
    report_error(0, errno, "cannot un-backup %s", quote_name(dest));
    return;
  }
  // The backup name was a second link of the old file before the run: it becomes one again
  // (the data is back under DEST in any case, so a failure here is only reported).
  if (old.backup_is_link_of_dest &&
      ::linkat(old.dir_fd, entry_of(old.stored), old.dir_fd, entry_of(old.backup_stored), 0) != 0) {
    report_error(0, errno, "cannot re-link %s to %s", quote_name_n(0, backup),
                 quote_name_n(1, dest));
  }
  if (verbose) {
    std::printf("%s -> %s (unbackup)\n", quote_name_n(0, backup), quote_name_n(1, dest));
  }
}

// The backup of the file being installed, ready to return until its install is settled.
struct pending_backup {
  old_dest old;
  std::string dest;
  bool verbose = false;
};
pending_backup pending;

// Ends the record of the pending backup: kept, or put back under DEST's name.
void settle(bool keep) {
  if (!keep && pending.old.backup != nullptr) {
    put_backup_back(pending.dest.c_str(), pending.old, pending.verbose);
  }
  rescue::backup_settled();
  if (pending.old.dir_fd >= 0) close(pending.old.dir_fd);
  pending.old = old_dest{};
}

// Enters the DEST just created (`created` is its status from the copy) in the destination
// table, when there is one.
void remember_dest(const char* dest, const struct stat& created, const copy_options* co) {
  if (co->dest_table == nullptr) return;
  dest_entry* entry = static_cast<dest_entry*>(checked_malloc(sizeof(dest_entry)));
  entry->name = checked_strdup(dest);
  entry->inode = created.st_ino;
  entry->device = created.st_dev;
  void* in_table = ht_insert(co->dest_table, entry);
  if (in_table == nullptr) die_memory_exhausted();
  if (in_table != entry) dest_entry_free(entry);
}

// copy_entry, with SOURCE's status when the caller has it already; `copy`, when given, receives
// the new DEST's status as created, and `copy_fd` its descriptor. With `dest_dir` (not -1) every
// change at DEST is made in that directory.
bool copy_examined(const char* source, const struct stat* known_status, const char* dest,
                   const copy_options* co, struct stat* copy, int* copy_fd, int dest_dir) {
  struct stat source_status;
  if (known_status != nullptr) {
    source_status = *known_status;
  } else if (jastel::stat(source, &source_status) != 0) {
    return report_and_fail(errno, "cannot stat %s", source);
  }
  if (S_ISDIR(source_status.st_mode)) return report_and_fail(0, "omitting directory %s", source);

  dest_look look;
  if (!examine_dest(dest, look)) return false;
  settle(true);
  old_dest& old = pending.old;
  pending.dest = dest;
  pending.verbose = co->verbose;
  if (look.exists) {
    old.stored = stored(dest);
    if (!may_replace(source, source_status, dest, look, co)) return false;
    if (co->backup_type != kNoBackups &&
        (!choose_backup(source, source_status, dest, look, co, old) ||
         !open_backup_dir(dest, dest_dir, old))) {
      return false;
    }
  }
  // The source is opened (and a FIFO's first data waited for) before an old DEST is moved
  // aside: one that cannot be read leaves it as it was.
  const int src_fd = open_examined_source(source, &source_status);
  if (src_fd < 0) return false;
  if (look.exists && !move_dest_aside(dest, co, dest_dir, old)) {
    close_source(src_fd, source);
    return false;
  }

  if (co->verbose) {
    std::printf("%s -> %s", quote_name_n(0, source), quote_name_n(1, dest));
    if (old.backup != nullptr) std::printf(" (backup: %s)", quote_name(old.backup.get()));
    std::putchar('\n');
  }
  struct stat created;
  if (!copy_from_source(src_fd, source, dest, co, co->forced_mode, &source_status, &created,
                        copy_fd, dest_dir)) {
    settle(false);
    return false;
  }
  remember_dest(dest, created, co);
  if (copy != nullptr) *copy = created;
  // A caller that goes on with the copy's descriptor settles the backup when it is done.
  if (copy_fd == nullptr) settle(true);
  return true;
}

}  // namespace

void settle_backup(bool keep) {
  settle(keep);
}

bool copy_entry(const char* source, const char* dest, const copy_options* co) {
  return copy_examined(source, nullptr, dest, co, nullptr, nullptr, -1);
}

bool copy_start(const char* source, const char* dest, const copy_options* co) {
  check_copy_options(co);
  complete_exe_suffix(&source, &dest);
  return copy_entry(source, dest, co);
}

bool copy_start_completed(const char* source, const char* dest, const copy_options* co,
                          const struct stat* source_status, struct stat* copy, int* copy_fd,
                          int dest_dir) {
  check_copy_options(co);
  return copy_examined(source, source_status, dest, co, copy, copy_fd, dest_dir);
}

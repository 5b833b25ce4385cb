#include "src/copy.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <numeric>

#include "jastel/jastel.h"
#include "lib/error.h"
#include "lib/quote.h"

namespace {

// Bounds of the copy block; a preferred size outside them gives the default.
constexpr long kMaxBlockSize = 4194304;
constexpr size_t kDefaultBlockSize = 4096;

// A larger write that fails with EINVAL is retried with this many bytes.
constexpr size_t kMaxWriteChunk = 0x7fffe000;

// The zero test reads the buffer a machine word at a time.
constexpr size_t kWordSize = sizeof(uint64_t);

// st_blocks counts 512-byte units on Linux; the sparse rule compares 1024-byte blocks.
constexpr off_t kSparseUnit = 1024;
constexpr off_t kBlocksPerUnit = 2;

[[noreturn]] void assertion_failed(const char* condition, int line) {
  fprintf(stderr, "%s: %s:%d: %s: Assertion `%s' failed.\n", program_name, "src/copy.cc", line,
          "copy_start", condition);
  fflush(stderr);
  abort();
}

bool valid_backup_type(int type) {
  return static_cast<unsigned>(type) <= 3;
}
bool valid_sparse_mode(int mode) {
  return mode == kSparseNever || mode == kSparseAuto || mode == kSparseAlways;
}

ssize_t system_write(int fd, const void* bytes, size_t count) {
  return ::write(fd, bytes, count);
}

// The copy buffer: one block plus a word of slack for the zero test's sentinel, page-aligned.
unsigned char* allocate_copy_buffer(size_t block_size) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t alignment =
      std::lcm(page > 0 ? static_cast<size_t>(page) : kDefaultBlockSize, kWordSize);
  void* buffer = nullptr;
  if (posix_memalign(&buffer, alignment, block_size + kWordSize) != 0) die_memory_exhausted();
  // The slack is read by the zero test's last word; give it defined contents.
  memset(static_cast<unsigned char*>(buffer) + block_size, 0, kWordSize);
  return static_cast<unsigned char*>(buffer);
}

bool looks_sparse(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size / kSparseUnit > st.st_blocks / kBlocksPerUnit;
}

}  // namespace

// The condition texts are those the breaches are known by.
void check_copy_options(const copy_options* co) {
  if (co == nullptr) assertion_failed("co != NULL", __LINE__);
  if (!valid_backup_type(co->backup_type)) {
    assertion_failed("VALID_BACKUP_TYPE (co->backup_type)", __LINE__);
  }
  if (!valid_sparse_mode(co->sparse_mode)) {
    assertion_failed("VALID_SPARSE_MODE (co->sparse_mode)", __LINE__);
  }
  if (co->hard_link && co->symbolic_link) {
    assertion_failed("!(co->hard_link && co->symbolic_link)", __LINE__);
  }
}

namespace copy_detail {

size_t copy_block_size(long preferred) {
  if (preferred >= 1 && preferred <= kMaxBlockSize) return static_cast<size_t>(preferred);
  return kDefaultBlockSize;
}

ssize_t write_retrying_with(write_function write_fn, int fd, const void* bytes, size_t count) {
  for (;;) {
    const ssize_t written = write_fn(fd, bytes, count);
    if (written >= 0) return written;
    if (errno == EINTR) continue;
    if (errno == EINVAL && count > kMaxWriteChunk) {
      count = kMaxWriteChunk;
      continue;
    }
    return -1;
  }
}

size_t write_fully_with(write_function write_fn, int fd, const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  size_t total = 0;
  while (total < count) {
    const ssize_t written = write_retrying_with(write_fn, fd, p + total, count - total);
    if (written < 0) break;
    if (written == 0) {
      errno = ENOSPC;
      break;
    }
    total += static_cast<size_t>(written);
  }
  return total;
}

bool block_is_zeros(unsigned char* block, size_t n) {
  // The sentinel stops both scans without a bounds test.
  block[n] = 1;
  const unsigned char* p = block;
  for (;;) {
    uint64_t word;
    memcpy(&word, p, kWordSize);
    if (word != 0) break;
    p += kWordSize;
  }
  while (*p == 0) ++p;
  return p == block + n;
}

}  // namespace copy_detail

ssize_t write_retrying(int fd, const void* bytes, size_t count) {
  return copy_detail::write_retrying_with(system_write, fd, bytes, count);
}

size_t write_fully(int fd, const void* bytes, size_t count) {
  return copy_detail::write_fully_with(system_write, fd, bytes, count);
}

int dup_above_std(int fd) {
  return fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

int move_fd_above_std(int fd) {
  if (fd < STDIN_FILENO || fd > STDERR_FILENO) return fd;
  const int moved = dup_above_std(fd);
  const int saved_errno = errno;
  close(fd);
  errno = saved_errno;
  return moved;
}

int open_above_std(const char* name, int flags, mode_t mode) {
  return move_fd_above_std(jastel::open(name, flags, (flags & O_CREAT) != 0 ? mode : 0));
}

namespace {

// Whole seconds only; a final symbolic link is not followed.
void to_timespecs(const time_pair* times, struct timespec out[2]) {
  out[0] = {times->access.tv_sec, 0};
  out[1] = {times->modification.tv_sec, 0};
}

}  // namespace

int set_file_times_fd(int fd, const char* name, const time_pair* times) {
  struct timespec ts[2];
  to_timespecs(times, ts);
  if (fd >= 0) {
    fsync(fd);
    return futimens(fd, ts);
  }
  return utimensat(AT_FDCWD, name, ts, AT_SYMLINK_NOFOLLOW);
}

int set_file_times(const char* name, const time_pair* times) {
  return set_file_times_fd(-1, name, times);
}

bool copy_regular_file(const char* src_name, const char* dst_name, const copy_options* co,
                       mode_t creation_mode, const struct stat* src_status) {
  const int src = open_above_std(src_name, O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
  if (src < 0) {
    report_error(0, errno, "cannot open %s for reading", quote_name(src_name));
    return false;
  }

  bool ok = true;
  int dst = -1;
  unsigned char* buffer = nullptr;
  struct stat src_open_status;
  struct stat dst_status;
  bool make_holes = false;
  bool last_was_hole = false;
  off_t total = 0;
  size_t block_size = 0;

  if (fstat(src, &src_open_status) != 0) {
    report_error(0, errno, "cannot fstat %s", quote_name(src_name));
    ok = false;
    goto close_source;
  }
  if (src_open_status.st_ino != src_status->st_ino ||
      src_open_status.st_dev != src_status->st_dev) {
    report_error(0, 0, "skipping file %s, as it was replaced while being copied",
                 quote_name(src_name));
    ok = false;
    goto close_source;
  }

  // The exclusive create refuses a name that reappeared since the caller removed it (a planted
  // symbolic link included), so an earlier content is never written over in place.
  dst = open_above_std(dst_name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, creation_mode);
  if (dst < 0) {
    report_error(0, errno, "cannot create regular file %s", quote_name(dst_name));
    ok = false;
    goto close_source;
  }
  if (fstat(dst, &dst_status) != 0) {
    report_error(0, errno, "cannot fstat %s", quote_name(dst_name));
    ok = false;
    goto close_both;
  }
  block_size = copy_detail::copy_block_size(static_cast<long>(dst_status.st_blksize));

  if (S_ISREG(dst_status.st_mode) && co->sparse_mode != kSparseNever) {
    // Taken again: the size may have changed since the first look.
    if (fstat(src, &src_open_status) != 0) {
      report_error(0, errno, "cannot fstat %s", quote_name(src_name));
      ok = false;
      goto close_both;
    }
    make_holes = co->sparse_mode == kSparseAlways || looks_sparse(src_open_status);
  }

  buffer = allocate_copy_buffer(block_size);
  for (;;) {
    const ssize_t n = read(src, buffer, block_size);
    if (n < 0) {
      if (errno == EINTR) continue;
      report_error(0, errno, "reading %s", quote_name(src_name));
      ok = false;
      goto close_both;
    }
    if (n == 0) break;
    total += n;
    if (make_holes && copy_detail::block_is_zeros(buffer, static_cast<size_t>(n))) {
      if (lseek(dst, n, SEEK_CUR) < 0) {
        report_error(0, errno, "cannot lseek %s", quote_name(dst_name));
        ok = false;
        goto close_both;
      }
      last_was_hole = true;
      continue;
    }
    if (write_fully(dst, buffer, static_cast<size_t>(n)) != static_cast<size_t>(n)) {
      report_error(0, errno, "writing %s", quote_name(dst_name));
      ok = false;
      goto close_both;
    }
    last_was_hole = false;
  }

  if (last_was_hole) {
    // A seek alone leaves the file short: write a byte at the end, then cut it off again.
    if (write_fully(dst, "", 1) != 1 || ftruncate(dst, total) != 0) {
      report_error(0, errno, "writing %s", quote_name(dst_name));
      ok = false;
      goto close_both;
    }
  }

  if (co->keep_times) {
    const time_pair times = {src_status->st_atim, src_status->st_mtim};
    if (set_file_times_fd(dst, dst_name, &times) != 0) {
      report_error(0, errno, "preserving times for %s", quote_name(dst_name));
      if (co->keeping_required) ok = false;
    }
  }

close_both:
  if (close(dst) != 0) {
    report_error(0, errno, "closing %s", quote_name(dst_name));
    ok = false;
  }
close_source:
  if (close(src) != 0) {
    report_error(0, errno, "closing %s", quote_name(src_name));
    ok = false;
  }
  free(buffer);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// The copy engine.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/backupfile.h"
#include "lib/checked_alloc.h"
#include "lib/filenames.h"
#include "lib/hash.h"

namespace {

// Size hint of the destination table: 61 expected entries (79 buckets).
constexpr uint32_t kDestTableRequest = 61;

// Reports a failure of one copy with two quoted names (DEST or SOURCE first, as the message
// reads) and gives the engine's failed result.
bool fail_two_names(const char* format, const char* first, const char* second) {
  report_error(0, 0, format, quote_name_n(0, first), quote_name_n(1, second));
  return false;
}

bool fail_one_name(int errnum, const char* format, const char* name) {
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
    if (same_entry) return !same_dir_entry(source, dest);
    return !(source_is_link && !dest_is_link);
  }
  if (dest_is_link) return true;
  if (same_entry && dest_link.st_nlink > 1 && !same_dir_entry(source, dest)) return true;
  return !source_is_link && !same_entry;
}

bool copy_entry(const char* source, const char* dest, const copy_options* co) {
  struct stat source_status;
  if (jastel::stat(source, &source_status) != 0) {
    return fail_one_name(errno, "cannot stat %s", source);
  }
  if (S_ISDIR(source_status.st_mode)) return fail_one_name(0, "omitting directory %s", source);

  // A DEST that names a file through a symbolic link is examined through it; a link that points
  // nowhere still is a DEST to move aside, so that the copy never creates the file it names.
  struct stat dest_status;
  bool dest_exists = false;
  bool dest_dangling = false;
  if (jastel::stat(dest, &dest_status) == 0) {
    dest_exists = is_suffix_alias(dest) != 1;
  } else if (errno != ENOENT) {
    return fail_one_name(errno, "cannot stat %s", dest);
  } else if (jastel::lstat(dest, &dest_status) == 0) {
    dest_exists = dest_dangling = true;
  }

  char* backup = nullptr;
  bool backup_is_link_of_dest = false;
  std::string dest_stored;  // where an existing DEST is stored, and where its backup returns
  if (dest_exists) {
    dest_stored = stored(dest);
    if (!dest_dangling && !check_same_file(source, &source_status, dest, &dest_status, co)) {
      return fail_two_names("%s and %s are the same file", source, dest);
    }
    if (!S_ISDIR(dest_status.st_mode) && co->dest_table != nullptr &&
        co->backup_type != kNumberedBackups) {
      dest_entry probe{const_cast<char*>(dest), dest_status.st_ino, dest_status.st_dev};
      if (ht_lookup(co->dest_table, &probe) != nullptr) {
        return fail_two_names("will not overwrite just-created %s with %s", dest, source);
      }
    }
    if (S_ISDIR(dest_status.st_mode)) {
      return fail_one_name(0, "cannot overwrite directory %s with non-directory", dest);
    }

    if (co->backup_type != kNoBackups) {
      backup = backup_file_name(dest, co->backup_type);
      if (backup_would_destroy_source(source, source_status, backup)) {
        free(backup);
        return fail_two_names("backing up %s would destroy source;  %s not copied", dest, source);
      }
      // An empty suffix, a long name cut back to itself, or a name the runtime stores as DEST
      // ("x" with the suffix ".") names DEST again: the rename would move nothing and the copy
      // would land on the old file.
      if (std::strcmp(backup, dest) == 0 || stored(backup) == dest_stored) {
        free(backup);
        return fail_one_name(EINVAL, "cannot backup %s", dest);
      }
      // A backup name that is another link of DEST's file already holds the old data, and a
      // rename between two links of one file does nothing: DEST's own name is removed instead.
      backup_is_link_of_dest = is_other_link(backup, dest_stored.c_str());
      if ((backup_is_link_of_dest ? ::unlink(dest_stored.c_str())
                                  : std::rename(dest_stored.c_str(), backup)) != 0) {
        int rename_errno = errno;
        free(backup);
        backup = nullptr;
        if (rename_errno != ENOENT) return fail_one_name(rename_errno, "cannot backup %s", dest);
      }
    } else if (::unlink(dest_stored.c_str()) != 0 && errno != ENOENT) {
      return fail_one_name(errno, "cannot remove %s", dest);
    }
  }

  if (co->verbose) {
    std::printf("%s -> %s", quote_name_n(0, source), quote_name_n(1, dest));
    if (backup != nullptr) std::printf(" (backup: %s)", quote_name(backup));
    std::putchar('\n');
  }

  if (!copy_regular_file(source, dest, co, co->forced_mode, &source_status)) {
    if (backup != nullptr) {
      // The rename replaces what the failed copy left under DEST's name in one step.
      if (std::rename(backup, dest_stored.c_str()) != 0) {
        report_error(0, errno, "cannot un-backup %s", quote_name(dest));
      } else {
        // The backup name was a second link of the old file before the run: it becomes one
        // again (the data is back under DEST in any case).
        if (backup_is_link_of_dest) ::link(dest_stored.c_str(), backup);
        if (co->verbose) {
          std::printf("%s -> %s (unbackup)\n", quote_name_n(0, backup), quote_name_n(1, dest));
        }
      }
      free(backup);
    }
    return false;
  }
  free(backup);

  if (co->dest_table != nullptr) {
    dest_entry* entry = static_cast<dest_entry*>(checked_malloc(sizeof(dest_entry)));
    entry->name = checked_strdup(dest);
    struct stat created;
    if (jastel::lstat(dest, &created) != 0) {
      dest_entry_free(entry);
    } else {
      entry->inode = created.st_ino;
      entry->device = created.st_dev;
      void* stored = ht_insert(co->dest_table, entry);
      if (stored == nullptr) die_memory_exhausted();
      if (stored != entry) dest_entry_free(entry);
    }
  }
  return true;
}

bool copy_start(const char* source, const char* dest, const copy_options* co) {
  check_copy_options(co);
  complete_exe_suffix(&source, &dest);
  return copy_entry(source, dest, co);
}

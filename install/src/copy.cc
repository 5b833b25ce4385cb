#include "src/copy.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>

#include "jastel/jastel.h"
#include "lib/backupfile.h"
#include "lib/checked_alloc.h"
#include "lib/error.h"
#include "lib/filenames.h"
#include "lib/hash.h"
#include "lib/quote.h"
#include "src/rescue.h"

namespace {

// Bounds of the copy block; a preferred size outside them gives the default.
constexpr long kMaxBlockSize = 4194304;
constexpr size_t kDefaultBlockSize = 4096;

// A larger write that fails with EINVAL is retried with this many bytes.
constexpr size_t kMaxWriteChunk = 0x7fffe000;

// What one read asks for, at most, when the block is smaller. Measured on ext4 from a warm
// page cache: 128 to 256 KiB copy a large file fastest (a fifth to a quarter slower than the
// kernel's own copy); from 1 MiB the buffer no longer stays in the processor's cache and the
// copy takes two to three times as long; smaller buffers cost more calls.
constexpr size_t kTransferTarget = 131072;

// What one in-kernel copy call is asked to move.
constexpr size_t kCopyRangeChunk = 1 << 30;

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

// Compared as an unsigned number, so that a negative value is out of range too.
bool valid_backup_type(backup_kind type) {
  return static_cast<unsigned>(type) <= static_cast<unsigned>(kNumberedBackups);
}
bool valid_sparse_mode(int mode) {
  return mode == kSparseNever || mode == kSparseAuto || mode == kSparseAlways;
}

ssize_t system_write(int fd, const void* bytes, size_t count) {
  return ::write(fd, bytes, count);
}

ssize_t system_read(int fd, void* bytes, size_t count) {
  return ::read(fd, bytes, count);
}

ssize_t system_copy_range(int src_fd, int dst_fd, size_t count) {
  return ::copy_file_range(src_fd, nullptr, dst_fd, nullptr, count, 0);
}

// The copy buffer: one transfer plus a word of slack for the zero test's sentinel,
// page-aligned.
unsigned char* allocate_copy_buffer(size_t transfer) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t alignment =
      std::lcm(page > 0 ? static_cast<size_t>(page) : kDefaultBlockSize, kWordSize);
  void* buffer = nullptr;
  if (posix_memalign(&buffer, alignment, transfer + kWordSize) != 0) die_memory_exhausted();
  // The slack is read by the zero test's last word; give it defined contents.
  memset(static_cast<unsigned char*>(buffer) + transfer, 0, kWordSize);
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

size_t transfer_size(size_t block_size, off_t source_size) {
  const size_t most =
      block_size >= kTransferTarget ? block_size : kTransferTarget / block_size * block_size;
  // A small file needs no more: a buffer too large for the allocator's heap would be mapped and
  // unmapped again for every file.
  if (source_size <= 0 || static_cast<uint64_t>(source_size) >= most) return most;
  const size_t size = static_cast<size_t>(source_size);
  return (size + block_size - 1) / block_size * block_size;
}

const data_calls kSystemDataCalls = {system_read, system_copy_range};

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

#ifdef O_PATH
constexpr int kSearchOnly = O_PATH;
#else
constexpr int kSearchOnly = O_RDONLY;
#endif

int open_dir_to_search(const char* name) {
  return move_fd_above_std(::open(name, kSearchOnly | O_DIRECTORY | O_CLOEXEC));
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

open_file::~open_file() {
  if (fd_ >= 0 && close(fd_) != 0) {
    report_error(0, errno, "closing %s", quote_name(name_));
    closed_ok_ = false;
  }
}

namespace {

using copy_buffer = owned<unsigned char>;

// Where the data goes: runs of bytes written where they belong, holes left as a distance still
// to seek over, so that a stretch of zero blocks costs one seek however many blocks it has.
class sparse_output {
 public:
  sparse_output(int fd, const char* name) : fd_(fd), name_(name) {}

  bool write(const unsigned char* bytes, size_t count) {
    if (count == 0) return true;
    if (!seek_over_hole()) return false;
    if (write_fully(fd_, bytes, count) != count) {
      report_error(0, errno, "writing %s", quote_name(name_));
      return false;
    }
    return true;
  }

  void skip(size_t count) { hole_ += static_cast<off_t>(count); }

  // A seek alone leaves the file short: a file that ends in a hole is extended to its length,
  // which keeps the end a hole. Where the truncation cannot extend the file, a byte written at
  // the end (then cut off again) does it, at the cost of the block it takes meanwhile.
  bool finish(off_t total) {
    if (hole_ == 0 || ftruncate(fd_, total) == 0) return true;
    if (!seek_over_hole()) return false;
    if (write_fully(fd_, "", 1) != 1 || ftruncate(fd_, total) != 0) {
      report_error(0, errno, "writing %s", quote_name(name_));
      return false;
    }
    return true;
  }

 private:
  bool seek_over_hole() {
    if (hole_ == 0) return true;
    if (lseek(fd_, hole_, SEEK_CUR) < 0) {
      report_error(0, errno, "cannot lseek %s", quote_name(name_));
      return false;
    }
    hole_ = 0;
    return true;
  }

  int fd_;
  const char* name_;
  off_t hole_ = 0;  // bytes of zero blocks not yet sought over
};

// Lets the kernel copy what it will from the current positions; it moves both positions as
// far as it copied. A refusal or failure is left to the reads and writes that follow, which
// either do the work or meet the same fault and report it in their own words.
void copy_in_kernel(const copy_detail::data_calls& calls, int src_fd, int dst_fd) {
  for (;;) {
    const ssize_t n = calls.copy_range(src_fd, dst_fd, kCopyRangeChunk);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// True when the n bytes at block are zeros; the sentinel's byte, which belongs to the next
// block of the buffer, gets its value back.
bool is_zero_block(unsigned char* block, size_t n) {
  const unsigned char next = block[n];
  const bool zeros = copy_detail::block_is_zeros(block, n);
  block[n] = next;
  return zeros;
}

}  // namespace

bool copy_detail::copy_data(const data_calls& calls, int src_fd, const char* src_name, int dst_fd,
                            const char* dst_name, size_t block_size, off_t source_size,
                            bool make_holes, bool may_copy_range) {
  const size_t transfer = transfer_size(block_size, source_size);
  copy_buffer buffer(allocate_copy_buffer(transfer));
  unsigned char* const bytes = buffer.get();
  // The kernel's copy writes every byte, so it never serves a copy that makes holes.
  if (may_copy_range && !make_holes) copy_in_kernel(calls, src_fd, dst_fd);
  sparse_output out(dst_fd, dst_name);
  off_t total = 0;
  for (;;) {
    const ssize_t got = calls.read(src_fd, bytes, transfer);
    if (got < 0) {
      if (errno == EINTR) continue;
      report_error(0, errno, "reading %s", quote_name(src_name));
      return false;
    }
    if (got == 0) break;
    const size_t n = static_cast<size_t>(got);
    total += got;
    // Blocks count from the start of what this read returned; the bytes since the last zero
    // block go out together.
    size_t run = 0;
    for (size_t at = 0; make_holes && at < n; at += block_size) {
      const size_t length = std::min(block_size, n - at);
      if (!is_zero_block(bytes + at, length)) continue;
      if (!out.write(bytes + run, at - run)) return false;
      out.skip(length);
      run = at + length;
    }
    if (!out.write(bytes + run, n - run)) return false;
  }
  return out.finish(total);
}

namespace {

// Sets `suits` when the kernel's copy may serve a source that gets no holes: a regular file of
// at least one transfer (a smaller one takes one read and one write anyway) without a hole
// before its end, since a kernel that shares the source's extents would keep holes that the
// reads fill with written zeros. The hole query moves the position, which returns to the
// start; a failure of that return is reported (as a failed read) and gives false.
bool choose_copy_range(const open_file& src, const char* src_name, const struct stat& src_status,
                       size_t block_size, bool& suits) {
  suits = false;
  if (!S_ISREG(src_status.st_mode) ||
      src_status.st_size < static_cast<off_t>(copy_detail::transfer_size(block_size))) {
    return true;
  }
  const off_t first_hole = lseek(src.fd(), 0, SEEK_HOLE);
  if (first_hole < 0) return true;  // the position has not moved
  if (lseek(src.fd(), 0, SEEK_SET) != 0) {
    report_error(0, errno, "reading %s", quote_name(src_name));
    return false;
  }
  suits = first_hole >= src_status.st_size;
  return true;
}

// Closes a source descriptor that no copy took over; false when the close failed (reported).
bool close_source(int fd, const char* src_name) {
  if (close(fd) == 0) return true;
  report_error(0, errno, "closing %s", quote_name(src_name));
  return false;
}

// Takes O_NONBLOCK off a source that it affects; regular files and block devices ignore it.
bool make_blocking(int fd, const struct stat& opened) {
  if (S_ISREG(opened.st_mode) || S_ISBLK(opened.st_mode)) return true;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A FIFO opened without waiting reads as ended until a writer comes: wait for its first data or
// its end, as a blocking open would have waited for the writer.
void wait_for_writer(int fd) {
  struct pollfd ready = {fd, POLLIN, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

// Whether the opened file is the one examined: the same device and inode, and since a file
// system may give a freed inode number to a new file, the same type and, for a regular file,
// the same size.
bool same_file_as_examined(const struct stat& opened, const struct stat& examined) {
  return opened.st_ino == examined.st_ino && opened.st_dev == examined.st_dev &&
         (opened.st_mode & S_IFMT) == (examined.st_mode & S_IFMT) &&
         (!S_ISREG(opened.st_mode) || opened.st_size == examined.st_size);
}

// Opens the source for reading and checks that it is the file the caller examined. The open
// does not block: a FIFO put in its place since is refused here rather than waited for (its
// writer may never come); an examined FIFO is then waited for, here, before anything is
// changed. The descriptor, blocking again, or -1 after a reported failure.
int open_examined_source(const char* src_name, const struct stat* src_status) {
  const int fd = open_above_std(src_name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) {
    report_error(0, errno, "cannot open %s for reading", quote_name(src_name));
    return -1;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0) {
    report_error(0, errno, "cannot fstat %s", quote_name(src_name));
  } else if (!same_file_as_examined(opened, *src_status)) {
    report_error(0, 0, "skipping file %s, as it was replaced while being copied",
                 quote_name(src_name));
  } else if (!make_blocking(fd, opened)) {
    report_error(0, errno, "cannot open %s for reading", quote_name(src_name));
  } else {
    if (S_ISFIFO(opened.st_mode)) wait_for_writer(fd);
    return fd;
  }
  close_source(fd, src_name);
  return -1;
}

// The whole copy from the opened source, which closes when it returns (the destination
// first, unless kept_fd takes it over on success); closed_ok is cleared by a failed close.
bool copy_opened(const open_file& src, const char* src_name, const char* dst_name,
                 const copy_options* co, mode_t creation_mode, const struct stat* src_status,
                 struct stat* created, int* kept_fd, bool& closed_ok) {
  // The exclusive create refuses a name that reappeared since the caller removed it (a planted
  // symbolic link included), so an earlier content is never written over in place. A kept
  // descriptor may be read back (a private copy for strip).
  const int access = kept_fd != nullptr ? O_RDWR : O_WRONLY;
  open_file dst(
      open_above_std(dst_name, access | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, creation_mode),
      dst_name, closed_ok);
  if (dst.fd() < 0) {
    report_error(0, errno, "cannot create regular file %s", quote_name(dst_name));
    return false;
  }
  struct stat dst_status;
  if (fstat(dst.fd(), &dst_status) != 0) {
    report_error(0, errno, "cannot fstat %s", quote_name(dst_name));
    return false;
  }
  if (created != nullptr) *created = dst_status;
  const size_t block_size = copy_detail::copy_block_size(static_cast<long>(dst_status.st_blksize));

  bool make_holes = false;
  bool may_copy_range = false;
  off_t source_size = 0;
  if (S_ISREG(dst_status.st_mode) && co->sparse_mode != kSparseNever) {
    // Taken again: the size may have changed since the first look.
    struct stat src_now;
    if (fstat(src.fd(), &src_now) != 0) {
      report_error(0, errno, "cannot fstat %s", quote_name(src_name));
      return false;
    }
    make_holes = co->sparse_mode == kSparseAlways || looks_sparse(src_now);
    if (S_ISREG(src_now.st_mode)) source_size = src_now.st_size;
    if (!make_holes && !choose_copy_range(src, src_name, src_now, block_size, may_copy_range)) {
      return false;
    }
  }
  if (!copy_detail::copy_data(copy_detail::kSystemDataCalls, src.fd(), src_name, dst.fd(), dst_name,
                              block_size, source_size, make_holes, may_copy_range)) {
    return false;
  }

  if (co->keep_times) {
    const time_pair times = {src_status->st_atim, src_status->st_mtim};
    if (set_file_times_fd(dst.fd(), dst_name, &times) != 0) {
      report_error(0, errno, "preserving times for %s", quote_name(dst_name));
      if (co->keeping_required) return false;
    }
  }
  if (kept_fd != nullptr) *kept_fd = dst.release();
  return true;
}

// copy_regular_file from a source that open_examined_source opened; the descriptor is closed.
// kept_fd, when given, receives the destination's descriptor after a successful copy.
bool copy_from_source(int src_fd, const char* src_name, const char* dst_name,
                      const copy_options* co, mode_t creation_mode, const struct stat* src_status,
                      struct stat* created, int* kept_fd = nullptr) {
  bool closed_ok = true;
  bool copied;
  int fd = -1;
  {
    const open_file src(src_fd, src_name, closed_ok);
    copied = copy_opened(src, src_name, dst_name, co, creation_mode, src_status, created,
                         kept_fd != nullptr ? &fd : nullptr, closed_ok);
  }
  if (copied && closed_ok) {
    if (kept_fd != nullptr) *kept_fd = fd;
    return true;
  }
  if (fd >= 0) close(fd);
  return false;
}

}  // namespace

bool copy_regular_file(const char* src_name, const char* dst_name, const copy_options* co,
                       mode_t creation_mode, const struct stat* src_status, struct stat* created) {
  const int src_fd = open_examined_source(src_name, src_status);
  if (src_fd < 0) return false;
  return copy_from_source(src_fd, src_name, dst_name, co, creation_mode, src_status, created);
}

// ---------------------------------------------------------------------------------------------
// The copy engine.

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
    return fail_one_name(errno, "cannot stat %s", dest);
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
    return fail_two_names("%s and %s are the same file", source, dest);
  }
  if (!S_ISDIR(look.status.st_mode) && co->dest_table != nullptr &&
      co->backup_type != kNumberedBackups) {
    dest_entry probe{const_cast<char*>(dest), look.status.st_ino, look.status.st_dev};
    if (ht_lookup(co->dest_table, &probe) != nullptr) {
      return fail_two_names("will not overwrite just-created %s with %s", dest, source);
    }
  }
  if (S_ISDIR(look.status.st_mode)) {
    return fail_one_name(0, "cannot overwrite directory %s with non-directory", dest);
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
      return fail_two_names("will not overwrite just-created %s with %s", backup, dest);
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
    return fail_one_name(EEXIST, "cannot backup %s", dest);
  }
  if (backup_would_destroy_source(source, source_status, backup.get())) {
    return fail_two_names("backing up %s would destroy source;  %s not copied", dest, source);
  }
  // An empty suffix, a long name cut back to itself, or a name the runtime stores as DEST ("x"
  // with the suffix ".") names DEST again: the rename would move nothing and the copy would
  // land on the old file.
  if (std::strcmp(backup.get(), dest) == 0 || stored(backup.get()) == old.stored) {
    return fail_one_name(EINVAL, "cannot backup %s", dest);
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

// Opens the directory that the backup is made in; false after a reported failure.
bool open_backup_dir(const char* dest, old_dest& old) {
  old.dir_fd = open_dest_dir(old.stored);
  return old.dir_fd >= 0 || fail_one_name(errno, "cannot backup %s", dest);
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

// Moves an existing DEST out of the way of the new file: to the backup name chosen, or removed.
bool move_dest_aside(const char* dest, const copy_options* co, old_dest& old) {
  if (co->backup_type == kNoBackups) {
    if (::unlink(old.stored.c_str()) != 0 && errno != ENOENT) {
      return fail_one_name(errno, "cannot remove %s", dest);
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
    return errno == ENOENT || fail_one_name(errno, "cannot backup %s", dest);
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
// the new DEST's status as created, and `copy_fd` its descriptor.
bool copy_examined(const char* source, const struct stat* known_status, const char* dest,
                   const copy_options* co, struct stat* copy, int* copy_fd) {
  struct stat source_status;
  if (known_status != nullptr) {
    source_status = *known_status;
  } else if (jastel::stat(source, &source_status) != 0) {
    return fail_one_name(errno, "cannot stat %s", source);
  }
  if (S_ISDIR(source_status.st_mode)) return fail_one_name(0, "omitting directory %s", source);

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
         !open_backup_dir(dest, old))) {
      return false;
    }
  }
  // The source is opened (and a FIFO's first data waited for) before an old DEST is moved
  // aside: one that cannot be read leaves it as it was.
  const int src_fd = open_examined_source(source, &source_status);
  if (src_fd < 0) return false;
  if (look.exists && !move_dest_aside(dest, co, old)) {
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
                        copy_fd)) {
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
  return copy_examined(source, nullptr, dest, co, nullptr, nullptr);
}

bool copy_start(const char* source, const char* dest, const copy_options* co) {
  check_copy_options(co);
  complete_exe_suffix(&source, &dest);
  return copy_entry(source, dest, co);
}

bool copy_start_completed(const char* source, const char* dest, const copy_options* co,
                          const struct stat* source_status, struct stat* copy, int* copy_fd) {
  check_copy_options(co);
  return copy_examined(source, source_status, dest, co, copy, copy_fd);
}

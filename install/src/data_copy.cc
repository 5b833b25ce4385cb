// The data copy: the bytes of one regular file with holes kept, and the descriptor, write and
// time routines it relies on; the copy options' invariants.
#include "src/data_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "jastel/jastel.h"
#include "lib/backupfile.h"
#include "lib/checked_alloc.h"
#include "lib/error.h"
#include "lib/filenames.h"
#include "lib/quote.h"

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
  fprintf(stderr, "%s: %s:%d: %s: Assertion `%s' failed.\n", program_name, "src/data_copy.cc", line,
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

}  // namespace

bool close_source(int fd, const char* src_name) {
  if (close(fd) == 0) return true;
  report_error(0, errno, "closing %s", quote_name(src_name));
  return false;
}

namespace {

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

}  // namespace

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

namespace {

// The whole copy from the opened source, which closes when it returns (the destination
// first, unless kept_fd takes it over on success); closed_ok is cleared by a failed close.
bool copy_opened(const open_file& src, const char* src_name, const char* dst_name,
                 const copy_options* co, mode_t creation_mode, const struct stat* src_status,
                 struct stat* created, int* kept_fd, bool& closed_ok, int dst_dir) {
  // The exclusive create refuses a name that reappeared since the caller removed it (a planted
  // symbolic link included), so an earlier content is never written over in place. A kept
  // descriptor may be read back (a private copy for strip).
  const int access = kept_fd != nullptr ? O_RDWR : O_WRONLY;
  const int flags = access | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC;
  open_file dst(dst_dir >= 0 ? move_fd_above_std(openat(
                                   dst_dir, jastel::created_name(base_component(dst_name)).c_str(),
                                   flags, creation_mode))
                             : open_above_std(dst_name, flags, creation_mode),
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

}  // namespace

bool copy_from_source(int src_fd, const char* src_name, const char* dst_name,
                      const copy_options* co, mode_t creation_mode, const struct stat* src_status,
                      struct stat* created, int* kept_fd, int dst_dir) {
  bool closed_ok = true;
  bool copied;
  int fd = -1;
  {
    const open_file src(src_fd, src_name, closed_ok);
    copied = copy_opened(src, src_name, dst_name, co, creation_mode, src_status, created,
                         kept_fd != nullptr ? &fd : nullptr, closed_ok, dst_dir);
  }
  if (copied && closed_ok) {
    if (kept_fd != nullptr) *kept_fd = fd;
    return true;
  }
  if (fd >= 0) close(fd);
  return false;
}

bool copy_regular_file(const char* src_name, const char* dst_name, const copy_options* co,
                       mode_t creation_mode, const struct stat* src_status, struct stat* created) {
  const int src_fd = open_examined_source(src_name, src_status);
  if (src_fd < 0) return false;
  return copy_from_source(src_fd, src_name, dst_name, co, creation_mode, src_status, created);
}

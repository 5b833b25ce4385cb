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

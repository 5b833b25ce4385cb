// The data copy of `install`: the record of copy settings, the regular-file data copy with
// holes kept, and the descriptor, write and time routines it relies on. It never changes an
// existing name: it writes only into a file it creates (exclusively) or a descriptor it is given.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

#include "lib/backupfile.h"

struct hash_table;

// dereference_mode values.
constexpr int kDerefNever = 2;        // names are examined with lstat
constexpr int kDerefCommandLine = 3;  // only names given on the command line are followed
constexpr int kDerefAlways = 4;       // names are examined with stat

// prompting value: never ask before replacing.
constexpr int kPromptNever = 4;

// sparse_mode values.
constexpr int kSparseNever = 1;
constexpr int kSparseAuto = 2;  // holes only where the source looks sparse
constexpr int kSparseAlways = 3;

// Settings that steer every copy of a run. The initializers are install's fixed values;
// main sets may_chown_any and changes keep_times (-p), verbose (-v) and backup_type.
struct copy_options {
  backup_kind backup_type = kNoBackups;
  bool treat_as_regular = true;
  int dereference_mode = kDerefAlways;
  bool remove_before_open = true;
  bool remove_after_failed_open = false;
  bool hard_link = false;
  int prompting = kPromptNever;
  bool move_mode = false;
  bool may_chown_any = false;
  bool one_device = false;
  bool keep_owner = false;
  bool keep_mode = false;
  bool keep_times = false;
  bool keep_links = false;
  bool keeping_required = false;
  bool recursive = false;
  bool force_mode = true;
  uint32_t forced_mode = 0600;
  int sparse_mode = kSparseAuto;
  bool symbolic_link = false;
  uint32_t mode_mask = 0;
  bool update_only = false;
  bool verbose = false;
  bool stdin_is_tty = false;
  hash_table* dest_table = nullptr;
  hash_table* source_table = nullptr;
};

// Checks the record's four invariants; a breach writes its condition to standard error and
// aborts, in every build type. The conditions are written as these fixed diagnostic texts:
// "co != NULL", "VALID_BACKUP_TYPE (co->backup_type)", "VALID_SPARSE_MODE (co->sparse_mode)",
// "!(co->hard_link && co->symbolic_link)".
void check_copy_options(const copy_options* co);

// Copies the bytes of src_name into a newly created dst_name (mode creation_mode), keeping runs
// of zero blocks of a sparse source as holes, and with keep_times gives it src_status's times.
// src_status is the caller's stat of the source; a source whose open descriptor differs from it
// is refused. `created`, when given, receives the new file's status as taken right after its
// creation (its identity; the size is then 0). Reports every failure itself (status 0) and
// returns false; true on success.
bool copy_regular_file(const char* src_name, const char* dst_name, const copy_options* co,
                       mode_t creation_mode, const struct stat* src_status,
                       struct stat* created = nullptr);

// The source side of copy_regular_file, for a caller that opens the source before it changes
// anything at the destination.
// Opens the source for reading and checks that it is the file the caller examined. The open
// does not block: a FIFO put in its place since is refused here rather than waited for (its
// writer may never come); an examined FIFO is then waited for, here, before anything is
// changed. The descriptor, blocking again, or -1 after a reported failure.
int open_examined_source(const char* src_name, const struct stat* src_status);
// Closes a source descriptor that no copy took over; false when the close failed (reported).
bool close_source(int fd, const char* src_name);
// copy_regular_file from a source that open_examined_source opened; the descriptor is closed.
// kept_fd, when given, receives the destination's descriptor (open for reading and writing)
// after a successful copy. With dst_dir (not -1) the destination is made as dst_name's last
// component in that directory, never through dst_name's directory part.
bool copy_from_source(int src_fd, const char* src_name, const char* dst_name,
                      const copy_options* co, mode_t creation_mode, const struct stat* src_status,
                      struct stat* created, int* kept_fd = nullptr, int dst_dir = -1);

// open() whose result is never 0, 1 or 2; mode is passed only with O_CREAT. -1 with errno set.
int open_above_std(const char* name, int flags, mode_t mode);

// A descriptor 0-2 is duplicated to 3 or more and closed (errno of the duplication kept);
// any other value, -1 included, is returned unchanged.
int move_fd_above_std(int fd);

// Opens a directory (a last symbolic link followed) only to reach, make, change and remove its
// entries, not to read its list: one that may be written but not read serves too. The
// descriptor (never 0, 1 or 2), or -1 with errno set.
int open_dir_to_search(const char* name);

// fcntl(F_DUPFD, 3): the new descriptor, or -1.
int dup_above_std(int fd);

// One write, repeated on EINTR, and cut to 0x7fffe000 bytes when a larger count fails with
// EINVAL. Returns the bytes written (possibly fewer than count) or -1.
ssize_t write_retrying(int fd, const void* bytes, size_t count);

// Writes until count bytes are written, a write fails (errno as it left it) or a write writes
// nothing (errno ENOSPC). Returns the bytes written in all.
size_t write_fully(int fd, const void* bytes, size_t count);

// Access time then modification time; only the seconds reach the file.
struct time_pair {
  struct timespec access;
  struct timespec modification;
};

// With fd >= 0 flushes the file to storage first (result ignored); then sets the file's times
// through fd (fd >= 0) or by name (a symbolic link is given them itself, never followed). 0, or
// -1 with errno set.
int set_file_times_fd(int fd, const char* name, const time_pair* times);

// A descriptor of a copy, closed when it goes out of scope; a failed close is reported
// (the fixed diagnostic text "closing %s", with the file's name quoted) and clears the owner's
// success flag.
class open_file {
 public:
  open_file(int fd, const char* name, bool& closed_ok)
      : fd_(fd), name_(name), closed_ok_(closed_ok) {}
  open_file(const open_file&) = delete;
  open_file& operator=(const open_file&) = delete;
  ~open_file();
  int fd() const { return fd_; }
  // Hands the descriptor over: it is no longer closed here.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
  const char* name_;
  bool& closed_ok_;
};

// Exposed for tests.
namespace copy_detail {

// Size of the copy block for a preferred I/O block size: itself within 1..4194304, else 4096.
size_t copy_block_size(long preferred);

// Bytes one read asks for: the largest whole multiple of block_size within 128 KiB, at least
// one block; for a source known to hold source_size bytes (more than 0), no more whole blocks
// than that needs. The copy buffer holds this much plus a word of slack.
size_t transfer_size(size_t block_size, off_t source_size = 0);

// The system calls of the data loop that tests replace: a read, and an in-kernel copy of up to
// count bytes between the descriptors' current positions (copy_file_range's results).
using read_function = ssize_t (*)(int fd, void* bytes, size_t count);
using copy_range_function = ssize_t (*)(int src_fd, int dst_fd, size_t count);
struct data_calls {
  read_function read;
  copy_range_function copy_range;
};
extern const data_calls kSystemDataCalls;

// Moves the bytes of src_fd to dst_fd from their current positions. Each read is cut into
// blocks of block_size from its start (the last one shorter when the read returned less); with
// make_holes an all-zero block becomes a hole, each run of other blocks goes out in one write,
// and a file that ends in a hole is given its length by a truncation (by a written NUL and a
// truncation where the truncation cannot extend it). With may_copy_range (and no holes) the
// kernel first copies what it will, and the reads go on from where it stopped, so its refusals
// are never reported. Reports a failure itself, in the fixed diagnostic texts "reading %s",
// "cannot lseek %s" and "writing %s", and returns false.
// source_size is the source's size when known (0: unknown), for the size of the buffer.
bool copy_data(const data_calls& calls, int src_fd, const char* src_name, int dst_fd,
               const char* dst_name, size_t block_size, off_t source_size, bool make_holes,
               bool may_copy_range);

using write_function = ssize_t (*)(int fd, const void* bytes, size_t count);
ssize_t write_retrying_with(write_function write_fn, int fd, const void* bytes, size_t count);
size_t write_fully_with(write_function write_fn, int fd, const void* bytes, size_t count);

// True when the n bytes at block are all zero. block must be word-aligned and have at least
// one machine word of writable room past n: the byte at block[n] is overwritten.
bool block_is_zeros(unsigned char* block, size_t n);

}  // namespace copy_detail

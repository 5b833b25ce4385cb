// The data copy, its write and descriptor routines, and the copy options' invariants.
#include "src/copy_engine.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/error.h"
#include "testing/runner.h"
#include "testing/wait.h"

namespace {

using copy_detail::block_is_zeros;
using copy_detail::copy_block_size;
using copy_detail::transfer_size;
using copy_detail::write_fully_with;
using copy_detail::write_retrying_with;

// ---- the fake writer: a script of results, one per call, and a log of the counts asked ----

struct FakeStep {
  ssize_t result;  // -1: fail with err
  int err;
};
std::vector<FakeStep> fake_script;
std::vector<size_t> fake_counts;

ssize_t fake_write(int, const void*, size_t count) {
  fake_counts.push_back(count);
  if (fake_script.empty()) return static_cast<ssize_t>(count);
  const FakeStep step = fake_script.front();
  fake_script.erase(fake_script.begin());
  if (step.result < 0) {
    errno = step.err;
    return -1;
  }
  return step.result;
}

// Refuses counts above the limit the way some systems do, writes the rest whole.
ssize_t refusing_large_writes(int, const void*, size_t count) {
  fake_counts.push_back(count);
  if (count > 0x7fffe000) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<ssize_t>(count);
}

constexpr size_t kBig = 0x80000000u;    // above the retry limit
constexpr size_t kLimit = 0x7fffe000u;  // what a refused large write is cut to
char sink[16];                          // the fake writers never touch the bytes

TEST(WriteRetrying, RetriesByTable) {
  struct Case {
    const char* what;
    size_t count;
    std::vector<FakeStep> script;
    ssize_t result;
    int err;
    std::vector<size_t> counts;
  } cases[] = {
      {"whole", 10, {}, 10, 0, {10}},
      {"short", 10, {{4, 0}}, 4, 0, {10}},
      {"interrupted twice", 10, {{-1, EINTR}, {-1, EINTR}, {10, 0}}, 10, 0, {10, 10, 10}},
      {"large count refused",
       kBig,
       {{-1, EINVAL}},
       static_cast<ssize_t>(kLimit),
       0,
       {kBig, kLimit}},
      {"small count refused", kLimit, {{-1, EINVAL}}, -1, EINVAL, {kLimit}},
      {"other error", 10, {{-1, EIO}}, -1, EIO, {10}},
      {"nothing written", 10, {{0, 0}}, 0, 0, {10}},
  };
  for (const Case& c : cases) {
    fake_script = c.script;
    fake_counts.clear();
    errno = 0;
    EXPECT_EQ(write_retrying_with(fake_write, 5, sink, c.count), c.result) << c.what;
    if (c.result < 0) {
      EXPECT_EQ(errno, c.err) << c.what;
    }
    EXPECT_EQ(fake_counts, c.counts) << c.what;
  }
}

TEST(WriteFully, GoesOnUntilDoneOrStopped) {
  struct Case {
    const char* what;
    size_t count;
    std::vector<FakeStep> script;
    size_t total;
    int err;  // errno after a short total
  } cases[] = {
      {"empty", 0, {}, 0, 0},
      {"pieces", 10, {{3, 0}, {3, 0}, {-1, EINTR}, {3, 0}}, 10, 0},
      {"zero written", 10, {{4, 0}, {0, 0}}, 4, ENOSPC},
      {"failure", 10, {{6, 0}, {-1, EFBIG}}, 6, EFBIG},
  };
  for (const Case& c : cases) {
    fake_script = c.script;
    fake_counts.clear();
    errno = 0;
    EXPECT_EQ(write_fully_with(fake_write, 5, sink, c.count), c.total) << c.what;
    if (c.total < c.count) {
      EXPECT_EQ(errno, c.err) << c.what;
    }
  }
}

TEST(WriteFully, RefusedLargeWriteIsCutAndTheRestFollows) {
  fake_counts.clear();
  EXPECT_EQ(write_fully_with(refusing_large_writes, 5, sink, kBig), kBig);
  EXPECT_EQ(fake_counts, (std::vector<size_t>{kBig, kLimit, kBig - kLimit}));
}

TEST(CopyBlockSize, ClampsThePreferredSize) {
  struct Case {
    long preferred;
    size_t block;
  } cases[] = {{0, 4096},       {-1, 4096},       {1, 1},
               {512, 512},      {65536, 65536},   {4194304, 4194304},
               {4194305, 4096}, {LONG_MAX, 4096}, {LONG_MIN, 4096}};
  for (const Case& c : cases) EXPECT_EQ(copy_block_size(c.preferred), c.block) << c.preferred;
}

TEST(TransferSize, WholeBlocksUpTo128KiBAndNoMoreThanTheFileNeeds) {
  struct Case {
    size_t block;
    off_t size;  // 0: unknown
    size_t transfer;
  } cases[] = {{1, 0, 131072},         {512, 0, 131072},         {3000, 0, 129000},
               {4096, 0, 131072},      {65536, 0, 131072},       {65537, 0, 65537},
               {131072, 0, 131072},    {200000, 0, 200000},      {4194304, 0, 4194304},
               {4096, 1, 4096},        {4096, 4096, 4096},       {4096, 4097, 8192},
               {4096, 131071, 131072}, {4096, 1 << 30, 131072},  {3000, 128999, 129000},
               {4194304, 10, 4194304}, {200000, 200001, 200000}, {4096, -1, 131072}};
  for (const Case& c : cases) {
    EXPECT_EQ(transfer_size(c.block, c.size), c.transfer) << c.block << " " << c.size;
  }
}

TEST(BlockIsZeros, FindsAnyNonZeroByte) {
  alignas(8) unsigned char block[64 + 8];
  for (size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 63u, 64u}) {
    memset(block, 0, sizeof block);
    EXPECT_TRUE(block_is_zeros(block, n)) << n;
    for (size_t at = 0; at < n; ++at) {
      for (unsigned char value : {1, 0x80, 0xff}) {
        memset(block, 0, sizeof block);
        block[at] = value;
        EXPECT_FALSE(block_is_zeros(block, n)) << n << " " << at;
      }
    }
    // Bytes past n (stale data of an earlier read) do not count.
    memset(block, 0, sizeof block);
    memset(block + n, 0x55, sizeof block - n);
    EXPECT_TRUE(block_is_zeros(block, n)) << n;
  }
}

// ---- descriptors ----

// Runs body in a forked child; the child's exit status is the result.
int in_child(const std::function<int()>& body) {
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

TEST(Descriptors, CopiesNeverLandOnStandardDescriptors) {
  kit_test::temp_dir dir;
  kit_test::write_file(dir / "f", "x");
  const std::string name = dir / "f";
  EXPECT_EQ(in_child([&] {
              close(0);
              close(1);
              close(2);
              const int fd = open_above_std(name.c_str(), O_RDONLY, 0);
              const int created = open_above_std((name + "2").c_str(), O_WRONLY | O_CREAT, 0600);
              if (fd < 3 || created < 3) return 1;
              // Nothing is left behind on 0-2.
              for (int std_fd = 0; std_fd <= 2; ++std_fd) {
                if (fcntl(std_fd, F_GETFD) != -1) return 2;
              }
              return 0;
            }),
            0);
  EXPECT_EQ(in_child([&] {
              close(1);
              const int fd = open(name.c_str(), O_RDONLY);  // lands on 1
              if (fd != 1) return 1;
              const int moved = move_fd_above_std(fd);
              if (moved < 3 || fcntl(1, F_GETFD) != -1) return 2;
              if (move_fd_above_std(-1) != -1 || move_fd_above_std(moved) != moved) return 3;
              if (dup_above_std(0) < 3) return 4;
              return 0;
            }),
            0);
  errno = 0;
  EXPECT_EQ(open_above_std((dir / "missing").c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

// ---- the data copy ----

class CopyRegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    program_name = "prog";
    saved_umask_ = umask(0);
  }
  void TearDown() override { umask(saved_umask_); }

  // Copies src to dst with src's current status, capturing standard error.
  bool copy(const std::string& src, const std::string& dst, const copy_options& co = {}) {
    struct stat st;
    if (stat(src.c_str(), &st) != 0) memset(&st, 0, sizeof st);
    return copy_with_status(src, dst, st, co);
  }
  bool copy_with_status(const std::string& src, const std::string& dst, const struct stat& st,
                        const copy_options& co = {}) {
    ::testing::internal::CaptureStderr();
    const bool ok = copy_regular_file(src.c_str(), dst.c_str(), &co, 0600, &st);
    err_ = ::testing::internal::GetCapturedStderr();
    return ok;
  }

  static struct stat status_of(const std::string& name) {
    struct stat st;
    EXPECT_EQ(lstat(name.c_str(), &st), 0) << name;
    return st;
  }

  kit_test::temp_dir dir_;
  std::string err_;
  mode_t saved_umask_ = 0;
};

TEST_F(CopyRegularFile, CopiesBytesIntoNewFileOfCreationMode) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>(i * 31 % 251);
  for (const std::string& content : {std::string(), std::string("x"), data}) {
    kit_test::write_file(dir_ / "src", content, 0755);
    unlink((dir_ / "dst").c_str());
    ASSERT_TRUE(copy(dir_ / "src", dir_ / "dst"));
    EXPECT_EQ(err_, "");
    EXPECT_EQ(kit_test::read_file(dir_ / "dst"), content);
    EXPECT_EQ(status_of(dir_ / "dst").st_mode, S_IFREG | 0600);
  }
}

// Sparse sources keep their holes, with and without a hole at the end; plain zero blocks of a
// dense source are written.
TEST_F(CopyRegularFile, HolesOfSparseSourceAreKept) {
  constexpr off_t kSize = 8 << 20;
  struct Case {
    const char* what;
    std::vector<off_t> data_at;  // 4 KiB of data at each offset
    bool sparse;
  } cases[] = {
      {"trailing hole", {0, 1 << 20}, true},
      {"data at the end", {0, kSize - 4096}, true},
      {"only a hole", {}, true},
      {"dense with zero blocks", {}, false},
  };
  for (const Case& c : cases) {
    const std::string src = dir_ / "src", dst = dir_ / "dst";
    unlink(src.c_str());
    unlink(dst.c_str());
    const int fd = open(src.c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string chunk(4096, 'd');
    if (c.sparse) {
      for (off_t at : c.data_at) ASSERT_EQ(pwrite(fd, chunk.data(), chunk.size(), at), 4096);
      ASSERT_EQ(ftruncate(fd, kSize), 0);
    } else {
      const std::string zeros(kSize, '\0');
      ASSERT_EQ(write(fd, zeros.data(), zeros.size()), kSize);
    }
    close(fd);
    ASSERT_EQ(status_of(src).st_blocks / 2 < kSize / 1024, c.sparse) << "fixture: " << c.what;

    ASSERT_TRUE(copy(src, dst)) << c.what;
    EXPECT_EQ(err_, "");
    const struct stat st = status_of(dst);
    EXPECT_EQ(st.st_size, kSize) << c.what;
    EXPECT_EQ(kit_test::read_file(dst), kit_test::read_file(src)) << c.what;
    const off_t allocated = st.st_blocks * 512;
    if (c.sparse) {
      EXPECT_LE(allocated, static_cast<off_t>(c.data_at.size() + 2) * 65536) << c.what;
    } else {
      EXPECT_GE(allocated, kSize) << c.what;
    }
  }
}

// ---- sparse layouts around the edges of one read ----

// A stretch of a fixture file: `fill` bytes, where 0 means zeros that are written (stored in
// the source, unlike the rest of the file, which stays a hole).
struct Piece {
  off_t at;
  off_t length;
  unsigned char fill;
};

// Reads of at most the next cap each (then whole transfers): the file looks like one that
// grows while it is read.
std::vector<size_t> read_caps;
ssize_t capped_read(int fd, void* bytes, size_t count) {
  if (!read_caps.empty()) {
    count = std::min(count, read_caps.front());
    read_caps.erase(read_caps.begin());
  }
  return read(fd, bytes, count);
}

// Byte ranges [first, second) that the hole rule writes: each read (cut by `caps`, else a whole
// transfer) is cut into blocks from its start; an all-zero block is left as a hole, every other
// block is written; a file that ends in a hole is given its length by a truncation, which
// writes nothing.
std::vector<std::pair<off_t, off_t>> written_by_rule(const std::string& content, size_t block,
                                                     size_t transfer, std::vector<size_t> caps) {
  std::vector<std::pair<off_t, off_t>> written;
  const off_t size = static_cast<off_t>(content.size());
  for (off_t read_at = 0; read_at < size;) {
    size_t want = transfer;
    if (!caps.empty()) {
      want = std::min(want, caps.front());
      caps.erase(caps.begin());
    }
    const off_t read_end = std::min<off_t>(size, read_at + static_cast<off_t>(want));
    for (off_t at = read_at; at < read_end; at += static_cast<off_t>(block)) {
      const off_t end = std::min<off_t>(read_end, at + static_cast<off_t>(block));
      if (content.find_first_not_of('\0', at) < static_cast<size_t>(end)) {
        written.emplace_back(at, end);
      }
    }
    read_at = read_end;
  }
  return written;
}

// For each file system block below `size`: whether the ranges touch it.
std::vector<bool> blocks_touched(const std::vector<std::pair<off_t, off_t>>& ranges, off_t size,
                                 off_t fs_block) {
  std::vector<bool> touched(static_cast<size_t>((size + fs_block - 1) / fs_block), false);
  for (const auto& [first, end] : ranges) {
    for (off_t b = first / fs_block; b * fs_block < end && b < static_cast<off_t>(touched.size());
         ++b) {
      touched[static_cast<size_t>(b)] = true;
    }
  }
  return touched;
}

// For each file system block of the file: whether it holds data (is allocated) as the file
// system answers the data query.
std::vector<bool> blocks_allocated(const std::string& name, off_t fs_block) {
  const int fd = open(name.c_str(), O_RDONLY);
  struct stat st;
  fstat(fd, &st);
  std::vector<bool> allocated(static_cast<size_t>((st.st_size + fs_block - 1) / fs_block), false);
  for (size_t b = 0; b < allocated.size(); ++b) {
    const off_t at = static_cast<off_t>(b) * fs_block;
    allocated[b] = lseek(fd, at, SEEK_DATA) == at;
  }
  close(fd);
  return allocated;
}

// The index of the first block of `block` bytes in which the two differ, -1 when none does.
long first_differing_block(const std::string& a, const std::string& b, size_t block) {
  for (size_t at = 0; at < std::max(a.size(), b.size()); at += block) {
    if (a.compare(at, block, b, at, block) != 0) return static_cast<long>(at / block);
  }
  return -1;
}

// Reads return a whole transfer of many blocks: the zero test still runs on every block, each
// cut from the start of its read, and runs of data blocks go out together; holes land exactly
// where reads of single blocks put them. Each layout is compared with the source block by block
// and its allocated blocks with those the rule writes.
TEST_F(CopyRegularFile, HolesStayWhereTheBlockRulePutsThemAcrossReadEdges) {
  const std::string src = dir_ / "src", dst = dir_ / "dst";
  kit_test::write_file(dst, "");
  const size_t B = copy_block_size(static_cast<long>(status_of(dst).st_blksize));
  const size_t T = transfer_size(B);
  ASSERT_GE(T / B, 4u) << "the layouts need reads of several blocks";
  struct statvfs fs;
  ASSERT_EQ(statvfs(dir_.path().c_str(), &fs), 0);
  const off_t fs_block = static_cast<off_t>(fs.f_bsize);
  const off_t b = static_cast<off_t>(B), t = static_cast<off_t>(T);

  struct Case {
    const char* what;
    off_t size;
    std::vector<Piece> pieces;
    std::vector<size_t> caps;  // short reads; empty: the copy as install makes it
  } cases[] = {
      {"zero blocks at the start", 3 * t, {{2 * b, t - b, 'a'}}, {}},
      {"zero blocks at the end, a trailing hole", 3 * t, {{0, t - 2 * b, 'b'}}, {}},
      {"written zeros across a read boundary",
       3 * t,
       {{0, t - b, 'c'}, {t - b, 2 * b, 0}, {t + b, t - b, 'c'}},
       {}},
      {"a hole across a read boundary, data to the end",
       3 * t,
       {{0, t - b, 'd'}, {2 * t - b, t + b, 'd'}},
       {}},
      {"data across a read boundary", 3 * t, {{t - b, 2 * b, 'e'}}, {}},
      {"one byte keeps its whole block", 2 * t, {{2 * b - 1, 1, 'f'}, {t, 1, 'f'}}, {}},
      {"a tail shorter than a block, with data", 2 * t + 100, {{2 * t, 10, 'g'}}, {}},
      {"a tail shorter than a block, of zeros", 2 * t + 100, {{t, b, 'h'}}, {}},
      {"a file smaller than one read", 5 * b + 100, {{2 * b, b, 'k'}}, {}},
      {"a short read ending inside a zero run",
       2 * t,
       {{0, 10, 'i'}, {2 * b + 105, 1, 'i'}},
       {B + 100}},
      {"a short read shorter than a block", 3 * t, {{0, b, 'j'}, {t + 50 + b, 1, 'j'}}, {T, 50}},
  };
  for (const Case& c : cases) {
    unlink(src.c_str());
    unlink(dst.c_str());
    int fd = open(src.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    for (const Piece& p : c.pieces) {
      const std::string bytes(static_cast<size_t>(p.length), static_cast<char>(p.fill));
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), p.at), p.length) << c.what;
    }
    close(fd);
    const struct stat src_status = status_of(src);
    const std::vector<bool> src_map = blocks_allocated(src, fs_block);
    if (std::find(src_map.begin(), src_map.end(), false) == src_map.end()) {
      GTEST_SKIP() << "the file system shows no holes";
    }
    ASSERT_GT(src_status.st_size / 1024, src_status.st_blocks / 2) << "fixture: " << c.what;

    if (c.caps.empty()) {
      ASSERT_TRUE(copy(src, dst)) << c.what;
    } else {
      read_caps = c.caps;
      const int in = open(src.c_str(), O_RDONLY);
      const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ::testing::internal::CaptureStderr();
      const copy_detail::data_calls calls = {capped_read, copy_detail::kSystemDataCalls.copy_range};
      EXPECT_TRUE(copy_detail::copy_data(calls, in, "src", out, "dst", B, 0, true, false))
          << c.what;
      err_ = ::testing::internal::GetCapturedStderr();
      close(out);
      close(in);
    }
    EXPECT_EQ(err_, "") << c.what;
    const std::string content = kit_test::read_file(src);
    EXPECT_EQ(status_of(dst).st_size, c.size) << c.what;
    EXPECT_EQ(first_differing_block(kit_test::read_file(dst), content, B), -1) << c.what;
    EXPECT_EQ(blocks_allocated(dst, fs_block),
              blocks_touched(written_by_rule(content, B, T, c.caps), c.size, fs_block))
        << c.what;
  }
}

// A script for the kernel's copy, one step per call, then the real call.
struct RangeStep {
  ssize_t cap;  // copy at most this much; -1: fail with err
  int err;
};
std::vector<RangeStep> range_script;
int range_calls = 0;
ssize_t scripted_copy_range(int in, int out, size_t count) {
  ++range_calls;
  if (range_script.empty()) return copy_detail::kSystemDataCalls.copy_range(in, out, count);
  const RangeStep step = range_script.front();
  range_script.erase(range_script.begin());
  if (step.cap < 0) {
    errno = step.err;
    return -1;
  }
  if (step.cap == 0) return 0;
  return copy_detail::kSystemDataCalls.copy_range(in, out,
                                                  std::min(count, static_cast<size_t>(step.cap)));
}

// The kernel's copy serves a dense source only as far as it will: whatever it refuses, stops
// short at or fails with, the reads go on from where it stopped, and nothing is reported.
TEST_F(CopyRegularFile, KernelCopyFallsBackToReadsWithoutAWord) {
  std::string data;
  for (int i = 0; i < 3 * 131072 + 123; ++i) data += static_cast<char>(i * 7 % 253 + 1);
  const std::string src = dir_ / "src", dst = dir_ / "dst";
  kit_test::write_file(src, data);
  struct Case {
    const char* what;
    std::vector<RangeStep> script;
  } cases[] = {
      {"copies everything", {}},
      {"not supported", {{-1, EOPNOTSUPP}}},
      {"across file systems", {{-1, EXDEV}}},
      {"no such call", {{-1, ENOSYS}}},
      {"stops short with 0", {{5000, 0}, {0, 0}}},
      {"fails after a part", {{70000, 0}, {-1, EIO}}},
      {"interrupted", {{-1, EINTR}, {1, 0}}},
  };
  for (const Case& c : cases) {
    unlink(dst.c_str());
    range_script = c.script;
    range_calls = 0;
    const int in = open(src.c_str(), O_RDONLY);
    const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ::testing::internal::CaptureStderr();
    const copy_detail::data_calls calls = {copy_detail::kSystemDataCalls.read, scripted_copy_range};
    EXPECT_TRUE(copy_detail::copy_data(calls, in, "src", out, "dst", 4096, 0, false, true))
        << c.what;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.what;
    close(out);
    close(in);
    EXPECT_GE(range_calls, 1) << c.what;
    EXPECT_EQ(first_differing_block(kit_test::read_file(dst), data, 4096), -1) << c.what;
    EXPECT_EQ(status_of(dst).st_size, static_cast<off_t>(data.size())) << c.what;
  }
}

TEST_F(CopyRegularFile, PipeIsReadToItsEnd) {
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string data(200000, 'p');
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open(fifo.c_str(), O_WRONLY);
    for (size_t done = 0; done < data.size();) {
      const ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  EXPECT_TRUE(copy(fifo, dir_ / "dst"));
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(kit_test::read_file(dir_ / "dst"), data);
}

// Waits, with a deadline, until process `pid` sits in a read system call.
bool blocked_in_read(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  return kit_test::wait_until(
      [&] {
        std::ifstream in(path);
        long number = -1;
        return in >> number && number == SYS_read;
      },
      std::chrono::seconds(20));
}

void ignore_signal(int) {}

// A signal that interrupts the read of the source does not end the copy.
TEST_F(CopyRegularFile, InterruptedReadIsRepeated) {
  struct sigaction action = {}, saved = {};
  action.sa_handler = ignore_signal;  // no SA_RESTART: the read fails with EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t copier = getpid();
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (write(fd, "first ", 6) != 6 || !blocked_in_read(copier)) _exit(1);
    kill(copier, SIGUSR1);
    if (!blocked_in_read(copier) || write(fd, "second", 6) != 6) _exit(2);
    _exit(0);
  }
  const bool ok = copy(fifo, dir_ / "dst");
  int wstatus = 0;
  waitpid(writer, &wstatus, 0);
  sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  EXPECT_TRUE(ok);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(kit_test::read_file(dir_ / "dst"), "first second");
}

TEST_F(CopyRegularFile, FailuresAreReportedAndLeaveNoNewFile) {
  kit_test::write_file(dir_ / "src", "new");
  kit_test::write_file(dir_ / "other", "other");
  kit_test::write_file(dir_ / "old", "old content");
  ASSERT_EQ(symlink("target", (dir_ / "link").c_str()), 0);
  const std::string d = dir_.path();

  // A source that is not the one the caller examined.
  ASSERT_FALSE(copy_with_status(d + "/src", d + "/dst", status_of(d + "/other")));
  EXPECT_EQ(err_, "prog: skipping file `" + d + "/src', as it was replaced while being copied\n");
  EXPECT_FALSE(kit_test::exists(d + "/dst"));

  ASSERT_FALSE(copy(d + "/missing", d + "/dst"));
  EXPECT_EQ(err_, "prog: cannot open `" + d + "/missing' for reading: No such file or directory\n");
  EXPECT_FALSE(kit_test::exists(d + "/dst"));

  // A name that reappeared is refused, never written over; a planted link is not followed.
  ASSERT_FALSE(copy(d + "/src", d + "/old"));
  EXPECT_EQ(err_, "prog: cannot create regular file `" + d + "/old': File exists\n");
  EXPECT_EQ(kit_test::read_file(d + "/old"), "old content");
  ASSERT_FALSE(copy(d + "/src", d + "/link"));
  EXPECT_EQ(err_, "prog: cannot create regular file `" + d + "/link': File exists\n");
  EXPECT_FALSE(kit_test::exists(d + "/target"));

  // A directory opens but cannot be read: the destination stays, empty.
  ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0);
  ASSERT_FALSE(copy(d + "/dir", d + "/dst"));
  EXPECT_EQ(err_, "prog: reading `" + d + "/dir': Is a directory\n");
  EXPECT_EQ(kit_test::read_file(d + "/dst"), "");
}

TEST_F(CopyRegularFile, KeepTimesGivesWholeSeconds) {
  kit_test::write_file(dir_ / "src", "t");
  const struct timespec times[2] = {{1000000000, 999999999}, {1234567890, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "src").c_str(), times, 0), 0);
  copy_options co;
  co.keep_times = true;
  ASSERT_TRUE(copy(dir_ / "src", dir_ / "kept", co));
  EXPECT_EQ(err_, "");
  const struct stat st = status_of(dir_ / "kept");
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);

  ASSERT_TRUE(copy(dir_ / "src", dir_ / "plain"));
  EXPECT_NE(status_of(dir_ / "plain").st_mtim.tv_sec, 1234567890);
}

// A file system that fills up: the copy reports "writing" with the system's text and leaves the
// partial destination behind.
TEST_F(CopyRegularFile, FullFileSystemNeedsRootAndPrivateMount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::string data(1 << 20, 'w');
  kit_test::write_file(dir_ / "src", data);
  const std::string mnt = dir_ / "small";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  const std::string src = dir_ / "src", dst = mnt + "/dst", err_file = dir_ / "err";
  const int status = in_child([&] {
    if (unshare(CLONE_NEWNS) != 0) return 10;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) return 12;
    const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    struct stat st;
    stat(src.c_str(), &st);
    const copy_options co;
    const bool ok = copy_regular_file(src.c_str(), dst.c_str(), &co, 0600, &st);
    struct stat left;
    if (stat(dst.c_str(), &left) != 0 || left.st_size == 0 || left.st_size >= 1 << 20) return 13;
    return ok ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kit_test::read_file(err_file),
            "prog: writing `" + dst + "': No space left on device\n");
}

// ---- copy options ----

TEST(CopyOptions, InvariantsAbortWithTheirConditions) {
  program_name = "prog";
  check_copy_options(std::make_unique<copy_options>().get());  // install's values pass
  for (int type : {0, 1, 2, 3}) {
    copy_options co;
    co.backup_type = static_cast<backup_kind>(type);
    check_copy_options(&co);
  }
  struct Case {
    std::function<void(copy_options&)> breach;
    const char* condition;
  } cases[] = {
      {[](copy_options& co) { co.backup_type = static_cast<backup_kind>(-1); },
       "VALID_BACKUP_TYPE \\(co->backup_type\\)"},
      {[](copy_options& co) { co.backup_type = static_cast<backup_kind>(4); },
       "VALID_BACKUP_TYPE \\(co->backup_type\\)"},
      {[](copy_options& co) { co.sparse_mode = 0; }, "VALID_SPARSE_MODE \\(co->sparse_mode\\)"},
      {[](copy_options& co) { co.sparse_mode = 4; }, "VALID_SPARSE_MODE \\(co->sparse_mode\\)"},
      {[](copy_options& co) { co.hard_link = co.symbolic_link = true; },
       "!\\(co->hard_link && co->symbolic_link\\)"},
  };
  for (const Case& c : cases) {
    copy_options co;
    c.breach(co);
    EXPECT_DEATH(check_copy_options(&co), std::string("Assertion `") + c.condition + "' failed");
  }
  EXPECT_DEATH(check_copy_options(nullptr), "Assertion `co != NULL' failed");
}

}  // namespace

// ---- The copy engine's destination table -------------------------------------------------------

#include "lib/hash.h"

namespace {

TEST(DestTable, StartsWith79BucketsAndFindsEveryRecordedDest) {
  copy_options co;
  create_dest_table(&co);
  ASSERT_NE(co.dest_table, nullptr);
  EXPECT_EQ(co.dest_table->bucket_count, 79u);

  kit_test::temp_dir dir;
  const std::string name = dir / "f";
  // Many DESTs under one name (as after numbered backups), told apart by inode number.
  const ino_t kCount = 2000;
  for (ino_t ino = 1; ino <= kCount; ++ino) {
    auto* entry = static_cast<dest_entry*>(malloc(sizeof(dest_entry)));
    *entry = {strdup(name.c_str()), ino * 7919, 42};
    ASSERT_EQ(ht_insert(co.dest_table, entry), entry);
  }
  EXPECT_EQ(co.dest_table->entry_count, kCount);
  EXPECT_GT(co.dest_table->bucket_count, 79u);
  for (ino_t ino = 1; ino <= kCount; ++ino) {
    dest_entry probe{const_cast<char*>(name.c_str()), ino * 7919, 42};
    EXPECT_NE(ht_lookup(co.dest_table, &probe), nullptr) << ino;
    probe.device = 43;
    EXPECT_EQ(ht_lookup(co.dest_table, &probe), nullptr) << ino;
  }
  ht_free(co.dest_table);  // releases every entry through dest_entry_free
}

// The hash stays below the count, gives equal entries (one name in another string, one inode)
// one bucket, and spreads the DESTs of one name (as after numbered backups), told apart only by
// their inodes, over the buckets; equality needs the same entry of the same directory.
TEST(DestTable, HashSpreadsOneNameOverBucketsAndEqualityNeedsTheSameEntry) {
  const std::string names[] = {"", "abc", "dir/prog", std::string(300, '\xe9')};
  for (uint32_t n : {79u, 113u, 1009u}) {
    for (const std::string& name : names) {
      for (unsigned long long inode : {0ULL, 1ULL, 2ULL, 0x12345ULL, 0xffffffffffULL}) {
        std::string one = name, other = name;
        dest_entry e{one.data(), static_cast<ino_t>(inode), 0};
        dest_entry same{other.data(), static_cast<ino_t>(inode), 7};
        EXPECT_LT(dest_entry_hash(&e, n), n) << n << " " << inode;
        EXPECT_EQ(dest_entry_hash(&e, n), dest_entry_hash(&same, n)) << n << " " << inode;
      }
    }
  }
  for (const std::string& name : names) {
    std::string text = name;
    std::vector<bool> used(1009);
    for (ino_t inode = 1; inode <= 5000; ++inode) {
      dest_entry e{text.data(), inode * 7919, 0};
      used[dest_entry_hash(&e, 1009)] = true;
    }
    EXPECT_GT(std::count(used.begin(), used.end(), true), 500) << name.size();
  }

  kit_test::temp_dir dir;
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  std::string a = dir / "d/a", dot_a = dir / "d/./a", b = dir / "d/b";
  dest_entry x{a.data(), 5, 1}, y{dot_a.data(), 5, 1}, z{b.data(), 5, 1}, w{dot_a.data(), 6, 1};
  EXPECT_TRUE(dest_entry_equal(&x, &y));
  EXPECT_FALSE(dest_entry_equal(&x, &z));
  EXPECT_FALSE(dest_entry_equal(&x, &w));
}

}  // namespace

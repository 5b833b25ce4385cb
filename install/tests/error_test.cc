// Reports, the exit hook on standard output and the child-process mode, each run in a forked
// child whose standard output and error go to files.
#include "lib/error.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testing/runner.h"

namespace {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

enum class Stdout { kFile, kClosed, kFull, kSameAsStderr };

// Runs body in a child that starts the way the program does (exit hook registered), then ends
// through exit(0).
Outcome run_child(Stdout where, const std::function<void()>& body) {
  kit_test::temp_dir dir;
  const std::string out_path = dir / "out", err_path = dir / "err";
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err_fd, 2);
    switch (where) {
      case Stdout::kFile:
        dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        break;
      case Stdout::kClosed:
        close(1);
        break;
      case Stdout::kFull:
        dup2(open("/dev/full", O_WRONLY), 1);
        break;
      case Stdout::kSameAsStderr:
        dup2(err_fd, 1);
        break;
    }
    program_name = "prog";
    atexit(close_stdout_at_exit);
    body();
    exit(0);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Outcome o;
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  if (kit_test::exists(out_path)) o.out = kit_test::read_file(out_path);
  o.err = kit_test::read_file(err_path);
  return o;
}

TEST(ReportError, FormatsLineAndEndsOnlyWithNonZeroStatus) {
  struct Case {
    int status;
    int errnum;
    const char* arg;
    const char* err;
    int exit_status;
  } cases[] = {
      {0, 0, "`a b'", "prog: cannot stat `a b'\n", 7},
      {0, ENOENT, "`x'", "prog: cannot stat `x': No such file or directory\n", 7},
      {1, EACCES, "`y'", "prog: cannot stat `y': Permission denied\n", 1},
      {1, 0, "`'", "prog: cannot stat `'\n", 1},
  };
  for (const Case& c : cases) {
    Outcome o = run_child(Stdout::kFile, [&] {
      report_error(c.status, c.errnum, "cannot stat %s", c.arg);
      exit(7);  // reached only when the report returned
    });
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.status, c.exit_status) << c.err;
  }
}

TEST(ReportError, EarlierStandardOutputComesFirst) {
  Outcome o = run_child(Stdout::kSameAsStderr, [] {
    fputs("`a' -> `b'\n", stdout);
    report_error(0, 0, "%s", "second");
    fputs("third\n", stdout);
  });
  EXPECT_EQ(o.err, "`a' -> `b'\nprog: second\nthird\n");
  EXPECT_EQ(o.status, 0);
}

TEST(CloseStdoutAtExit, TurnsOutputFailuresIntoWriteError) {
  struct Case {
    const char* what;
    Stdout where;
    bool write_something;
    int fatal_status;  // report_error status at the end, -1: none
    const char* err;
    int status;
  } cases[] = {
      {"closed, unused", Stdout::kClosed, false, -1, "", 0},
      {"closed, unused, fatal report", Stdout::kClosed, false, 1, "prog: boom\n", 1},
      {"closed, written", Stdout::kClosed, true, -1, "prog: write error: Bad file descriptor\n", 1},
      {"full device", Stdout::kFull, true, -1, "prog: write error: No space left on device\n", 1},
      // The report's own flush fails first; the close at exit then succeeds.
      {"full device, fatal report", Stdout::kFull, true, 1, "prog: boom\nprog: write error\n", 1},
      {"file", Stdout::kFile, true, -1, "", 0},
  };
  for (const Case& c : cases) {
    Outcome o = run_child(c.where, [&] {
      if (c.write_something) printf("`a' -> `b'\n");
      if (c.fatal_status >= 0) report_error(c.fatal_status, 0, "%s", "boom");
    });
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(o.status, c.status) << c.what;
  }
}

TEST(CloseStdoutAtExit, ErrorIndicatorAloneGivesWriteErrorWithoutSystemText) {
  kit_test::temp_dir dir;
  const std::string later = dir / "later";
  Outcome o = run_child(Stdout::kFull, [&] {
    // A write fails and is recorded; standard output then works again, so the final close
    // succeeds and only the recorded failure remains.
    printf("lost\n");
    fflush(stdout);
    dup2(open(later.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
  });
  EXPECT_EQ(o.err, "prog: write error\n");
  EXPECT_EQ(o.status, 1);
}

TEST(DieMemoryExhausted, ReportsAndEndsWithStatusOne) {
  Outcome o = run_child(Stdout::kFile, [] { die_memory_exhausted(); });
  EXPECT_EQ(o.err, "prog: memory exhausted\n");
  EXPECT_EQ(o.status, 1);
}

// A forked child that fails must not print the parent's pending output a second time.
TEST(MarkChildProcess, FatalReportInChildKeepsParentOutputSingle) {
  Outcome o = run_child(Stdout::kFile, [] {
    printf("pending line\n");  // still in the buffer: standard output is a file
    const pid_t pid = fork();
    if (pid == 0) {
      mark_child_process();
      report_error(1, ENOENT, "%s", "cannot run strip");
      _exit(99);  // not reached
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 1) _exit(98);
  });
  EXPECT_EQ(o.out, "pending line\n");
  EXPECT_EQ(o.err, "prog: cannot run strip: No such file or directory\n");
  EXPECT_EQ(o.status, 0);
}

}  // namespace

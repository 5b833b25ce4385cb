/*
 * Tests of the runner itself, each running a short `/bin/sh -c` script and checking what `run`
 * captured: the separate and merged streams, the exit status, the environment, argv[0], standard
 * input and working directory. They also cover a pipe against a pseudo-terminal, three kinds of
 * standard output that cannot be written, the time limit and the switch to another user. The test
 * that changes users skips itself unless the test runs as root.
 */
#include "testing/runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kit_test {
namespace {

// argv[0] is "sh" and `env` is left empty, so the script sees no variables beyond the ones the
// shell sets itself.
command sh(const std::string& script) {
  return command{.program = "/bin/sh", .argv = {"sh", "-c", script}};
}

TEST(Runner, SeparatesStreamsAndStatus) {
  command r = sh("printf out; printf err >&2; exit 3");
  run_result res = run(r);
  EXPECT_EQ(res.out, "out");
  EXPECT_EQ(res.err, "err");
  EXPECT_EQ(res.status, 3);
  EXPECT_FALSE(res.timed_out);
}

TEST(Runner, EnvironmentIsOnlyWhatIsGiven) {
  // Since `env` replaces the inherited environment, HOME is unset and expands to nothing: with
  // FOO=bar the line is "[][bar]".
  command r = sh("echo \"[$HOME][$FOO]\"");
  r.env = {"FOO=bar"};
  EXPECT_EQ(run(r).out, "[][bar]\n");
}

TEST(Runner, Argv0StdinAndWorkingDirectory) {
  temp_dir dir;
  command r{.program = "/bin/sh", .argv = {"named", "-c", "echo $0; cat; pwd"}};
  r.stdin_data = "typed\n";
  r.cwd = dir.path();
  EXPECT_EQ(run(r).out, "named\ntyped\n" + dir.path() + "\n");
}

TEST(Runner, MergedStreamsKeepTheirOrder) {
  command r = sh("echo 1; echo 2 >&2; echo 3");
  r.stderr_to_stdout = true;
  run_result res = run(r);
  EXPECT_EQ(res.out, "1\n2\n3\n");
  EXPECT_EQ(res.err, "");
}

TEST(Runner, TerminalIsATerminalAndPipesAreNot) {
  command r = sh("test -t 1 && echo tty || echo pipe; stty size");
  // Only the first line is checked: with standard input a pipe, stty has no terminal size to
  // report.
  EXPECT_EQ(run(r).out.substr(0, 5), "pipe\n");
  r.terminal = true;
  r.columns = 132;
  // The 24 rows are fixed by the runner; the 132 columns come from `columns`.
  EXPECT_EQ(run(r).out, "tty\n24 132\n");
}

TEST(Runner, InputTypedIntoTheTerminalIsNotEchoed) {
  // Typed at once, before the program could have set the terminal up itself.
  command r = sh("read a; echo \"got $a\"");
  r.terminal = true;
  r.stdin_data = "y\n";
  // Repeated because the input is typed before the shell starts, and an echo or translation would
  // show up only in some runs.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(run(r).out, "got y\n") << "run " << i;
}

TEST(Runner, StandardOutputThatCannotBeWritten) {
  // Way 0 has descriptor 1 closed, way 1 writes to /dev/full, and way 2 writes to a pipe whose
  // reader is gone.
  for (int way = 0; way < 3; ++way) {
    // The shell ignores the broken-pipe signal, so every way ends in a failed write.
    command r = sh("trap '' PIPE; echo x || echo failed >&2");
    if (way == 0) r.close_stdout = true;
    if (way == 1) r.stdout_file = "/dev/full";
    if (way == 2) r.stdout_reader_gone = true;
    run_result res = run(r);
    EXPECT_NE(res.err.find("failed"), std::string::npos) << "way " << way;
    EXPECT_EQ(res.out, "") << "way " << way;
  }
}

TEST(Runner, TimeLimitKillsTheProgram) {
  command r = sh("sleep 30");
  // A 200 ms limit against a 30 s sleep: the runner kills the program's group, so the result
  // reports SIGKILL.
  r.timeout_ms = 200;
  run_result res = run(r);
  EXPECT_TRUE(res.timed_out);
  EXPECT_EQ(res.signal, SIGKILL);
}

TEST(Runner, RunsAsAnUnprivilegedUserWhenRoot) {
  // Only root can clear groups and call setgid and setuid.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  user u = unprivileged_user();
  command r = sh("id -u; id -g");
  r.as_user = u;
  EXPECT_EQ(run(r).out, std::to_string(u.uid) + "\n" + std::to_string(u.gid) + "\n");
}

}  // namespace
}  // namespace kit_test

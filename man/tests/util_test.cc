#include "src/util.h"
#include "src/util-memory.h"
#include "src/util-pipeline.h"
#include "src/util-signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "src/man-getopt.h"
#include "src/settings.h"
#include "src/win32/execlw.h"
#include "src/win32/execvw.h"
#include "src/win32/wincmds.h"
#include "src/win32/winposix.h"
#include "test_support.h"
#include "testing/child.h"
#include "testing/runner.h"
#include "testing/scoped_state.h"

// A request that cannot be met gives a null pointer instead of a sanitizer abort, as it would
// from the plain allocator.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

using kit_test::exists;
using kit_test::read_file;
using kit_test::write_file;
using man_test::exactly;
using man_test::not_executing;
using man_test::stream_to_file;

char kProgramName[] = "man";

const std::string kMarker = kRefusalMarker;

std::string str_and_free(char* s) {
  std::string copy = s;
  free(s);
  return copy;
}

std::string message14(const std::string& command, int status) {
  return "Error executing formatting or display command.\nSystem command " + command +
         " exited with status " + std::to_string(status) + ".\n";
}

std::string message86(const std::string& command, int status) {
  return "Error executing formatting or display command.\nSystem command " + command +
         " was not run whole: the shell ended with status " + std::to_string(status) +
         " before every stage had ended.\n";
}

// The login shells the pipelines are tried under: bash, dash (as sh), yash, zsh, mksh and posh,
// and tcsh and ksh93, which man passes over for another shell.
constexpr const char* kShells[] = {"/bin/bash", "/bin/sh",  "/bin/tcsh", "/bin/ksh93",
                                   "/bin/yash", "/bin/zsh", "/bin/mksh", "/bin/posh"};

// Commands run by /bin/sh, the fixture's shell, so that these tests do not depend on which
// shells the machine has; the choice of shell has tests of its own below.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_man_getopt_for_tests();
    reset_wincmds_for_tests();
    settings::progname = kProgramName;
  }
  void TearDown() override {
    reset_man_getopt_for_tests();
    set_interrupt_cleanup(nullptr, nullptr);
    reset_wincmds_for_tests();
  }
  kit_test::scoped_env shell_{"SHELL", "/bin/sh"};
  kit_test::temp_dir dir_;
};
using CommandsDeathTest = Commands;

// --- The command-line formatter ---

TEST(Xsprintf, StringsAndPathsAndWords) {
  struct Case {
    const char* format;
    const char* a;
    const char* b;
    const char* c;
    std::string expected;
  } cases[] = {
      {"(cd %S && %s)", "/usr/man", "nroff -man x", nullptr, "(cd /usr/man && nroff -man x)"},
      {"%s %S", "cat", "C:/Program Files/m/ls.1", nullptr, kMarker},
      {"grep %s '%Q' %S", "-q", "two words", "/m/man1/a.1", "grep -q 'two words' /m/man1/a.1"},
      {"grep %s '%Q' %S", "-q", "it's", "/m/man1/a.1", kMarker},
      {"", nullptr, nullptr, nullptr, ""},
      {"no conversion at all", nullptr, nullptr, nullptr, "no conversion at all"},
      {"%s", "", nullptr, nullptr, ""},
      {"%S", "", nullptr, nullptr, ""},
      // %s takes anything, shell syntax included: it carries commands, not names.
      {"%s", "a; b | c > d $(e) `f` & 'g' \"h\"", nullptr, nullptr,
       "a; b | c > d $(e) `f` & 'g' \"h\""},
      // %Q stands inside apostrophes, where these are plain characters.
      {"'%Q'", "$(x) `y` & (z) *", nullptr, nullptr, "'$(x) `y` & (z) *'"},
      {"'%Q'", "a\tb\nc", nullptr, nullptr, "'a\tb\nc'"},
      // A refusal ends the formatting before a later unknown conversion is looked at.
      {"%S %5s", "a b", nullptr, nullptr, kMarker},
      {"%S %s", "a|b", kRefusalMarker, nullptr, kMarker},
      // The marker rule: a command built from a refused command is refused as a whole.
      {"%s | %s", kRefusalMarker, "less", nullptr, kMarker},
      {"(cd %S && %s)", "/usr/man", kRefusalMarker, nullptr, kMarker},
      {"%s", "/unsafe/ and more", nullptr, nullptr, kMarker},
      {"%s", "cat /unsafe/", nullptr, nullptr, "cat /unsafe/"},
      // A missing value leaves no command worth running.
      {"%s %s", "cat", nullptr, nullptr, kMarker},
      {"%S", nullptr, nullptr, nullptr, kMarker},
  };
  for (const Case& c : cases)
    EXPECT_EQ(str_and_free(my_xsprintf(c.format, c.a, c.b, c.c)), c.expected) << c.format;
}

TEST(Xsprintf, CharactersAndNumbers) {
  EXPECT_EQ(str_and_free(my_xsprintf("%c%c", 'a', '/')), "a/");
  EXPECT_EQ(str_and_free(my_xsprintf("%d %d %d %d", 0, -5, INT_MAX, INT_MIN)),
            "0 -5 2147483647 -2147483648");
  EXPECT_EQ(str_and_free(my_xsprintf("%o %o %o", 0444, 8, 0)), "444 10 0");
  EXPECT_EQ(str_and_free(my_xsprintf("%s -rLL=%dn %S %c", "nroff", 65, "/m/man1/ls.1", '.')),
            "nroff -rLL=65n /m/man1/ls.1 .");
}

TEST(Xsprintf, EveryRefusedCharacterOfAPath) {
  // The shell would expand braces, '*', '?' and a closed bracket set into other names, and '~'
  // into a home directory.
  std::string refused = " ;'\\\"<>|$`&(){}*?]~";
  for (int c = 0x01; c <= 0x1f; ++c) refused += static_cast<char>(c);
  refused += '\x7f';
  for (char c : refused) {
    const std::string path = std::string("/m/man1/a") + c + "b.1";
    EXPECT_EQ(str_and_free(my_xsprintf("cat %S", path.c_str())), kMarker)
        << "byte " << static_cast<int>(static_cast<unsigned char>(c));
  }
}

// At the start of an inserted path, '~' names a home directory, '#' starts a comment that takes
// the rest of the command line and '-' an option; further in, '#' and '-' are plain characters.
TEST(Xsprintf, APathThatTheShellWouldChangeAtTheStartOfAWord) {
  struct Case {
    const char* format;
    const char* path;
    std::string expected;
  } cases[] = {
      {"(cd %S && cat x)", "~x/man", kMarker},
      {"(cd %S && cat x)", "~/man", kMarker},
      {"cat %S", "a=~/man1/x.1", kMarker},
      {"(cd %S && cat x)", "#dir", kMarker},
      {"cat %S | less", "#man1/x.1", kMarker},
      {"cat %S", "-n", kMarker},
      {"cat %S", "--help", kMarker},
      {"cat %S", "man1/a#b-c.1", "cat man1/a#b-c.1"},
      {"cat x%S", "#a", kMarker},  // refused even where it would not act
  };
  for (const Case& c : cases)
    EXPECT_EQ(str_and_free(my_xsprintf(c.format, c.path)), c.expected) << c.path;
}

// Every page of the machine's tree stays within reach: neither its path nor its name below its
// tree is refused.
TEST(Xsprintf, NoPageOfTheMachinesTreeIsRefused) {
  const std::string tree = "/usr/share/man";
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(tree, error);
  if (error) GTEST_SKIP() << tree << " cannot be read";
  int pages = 0;
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->is_directory(error)) continue;
    const std::string path = it->path().string();
    const std::string below = path.substr(tree.size() + 1);
    EXPECT_NE(str_and_free(my_xsprintf("%S", path.c_str())), kMarker) << path;
    EXPECT_NE(str_and_free(my_xsprintf("%S", below.c_str())), kMarker) << path;
    ++pages;
  }
  EXPECT_FALSE(error) << error.message();
  if (pages == 0) GTEST_SKIP() << "no page in " << tree;
}

TEST(Xsprintf, EveryRefusedCharacterOfASearchWord) {
  for (char c : std::string(";'\\\"<>|")) {
    const std::string word = std::string("a") + c + "b";
    EXPECT_EQ(str_and_free(my_xsprintf("grep '%Q' x", word.c_str())), kMarker) << c;
  }
}

TEST(Xsprintf, RealPageNamesAreNeverRefused) {
  const char* const names[] = {
      "/usr/share/man/man1/ls.1.gz",
      "/usr/share/man/man3/std::vector.3",
      "/m/man1/c++.1",
      "/m/man1/git-rev-parse.1",
      "/m/man3/perl5.36_x.3pm",
      "/m/man1/user@host.1",
      "/m/man1/[.1",
      "C:/jastel/man/man1/ls.1",
      "/m/man1/caf\xc3\xa9.1",  // bytes of 128 and above are not control bytes
      "/m/man1/[.1.gz",
      "ABCXYZabcxyz0123456789",
  };
  for (const char* name : names) {
    EXPECT_EQ(str_and_free(my_xsprintf("cat %S", name)), std::string("cat ") + name) << name;
    EXPECT_EQ(str_and_free(my_xsprintf("'%Q'", name)), std::string("'") + name + "'") << name;
  }
  // Inside apostrophes a search word keeps its wildcards.
  EXPECT_EQ(str_and_free(my_xsprintf("'%Q'", "a*b?{c}[d]")), "'a*b?{c}[d]'");
}

TEST(XsprintfDeathTest, AnUnknownConversionEndsTheRun) {
  const char* const formats[] = {"%5s", "%%", "cat %x", "cat %",  "%-s", "%.3s",
                                 "%ls", "%i", "%D",     "%s %5s", "%0x"};
  for (const char* format : formats) {
    EXPECT_EXIT(my_xsprintf(format, "a", "b"), ::testing::ExitedWithCode(1),
                exactly(std::string("my_xsprintf called with ") + format + "\n"))
        << format;
  }
}

// --- Running a command ---

TEST_F(Commands, DryRunShowsAndCountsAsDone) {
  const std::string flag = dir_ / "ran";
  const std::string command = "echo ran > " + flag;
  for (int count : {1, 3}) {
    // A refused command is only shown as well, and counts as done like every other.
    for (const std::string& shown : {command, kMarker}) {
      settings::debug = count;
      stream_to_file err(2, dir_ / "err");
      EXPECT_EQ(do_system_command(shown.c_str()), 0) << shown;
      EXPECT_EQ(err.text(), not_executing(shown));
      EXPECT_FALSE(exists(flag));
    }
  }
}

TEST_F(Commands, ARefusedCommandIsShownNotRunAndFails) {
  const std::string flag = dir_ / "ran";
  const std::string tail = kMarker + "; echo ran > " + flag;
  for (int count : {0, 2}) {
    for (const std::string& command : {kMarker, tail}) {
      for (int silent : {0, 1}) {
        settings::debug = count;
        stream_to_file err(2, dir_ / "err");
        EXPECT_EQ(do_system_command(command.c_str(), {.silent = silent != 0}), 1) << command;
        EXPECT_EQ(err.text(), not_executing(command)) << command;  // no message 14
        EXPECT_FALSE(exists(flag));
      }
    }
  }
}

TEST_F(Commands, AFormattedRefusalReachesTheRunnerAsTheMarker) {
  char* command = my_xsprintf("%s %S", "cat", "C:/Program Files/m/ls.1");
  stream_to_file err(2, dir_ / "err");
  EXPECT_EQ(do_system_command(command), 1);
  EXPECT_EQ(err.text(), not_executing(kMarker));
  free(command);
}

TEST_F(Commands, ExitStatusAndMessage14) {
  struct Case {
    const char* command;
    int silent;
    int status;
    bool reported;
  } cases[] = {
      {"exit 0", 0, 0, false},
      {"exit 2", 0, 2, true},
      {"exit 2", 1, 2, false},
      {"exit 255", 0, 255, true},
      {"kill -TERM $$", 0, 128 + SIGTERM, true},
      {"kill -KILL $$", 1, 128 + SIGKILL, false},
      {"/no/such/program", 1, 127, false},
  };
  for (int count : {0, 2}) {  // an even debug count runs commands
    for (const Case& c : cases) {
      settings::debug = count;
      stream_to_file err(2, dir_ / "err");
      EXPECT_EQ(do_system_command(c.command, {.silent = c.silent != 0}), c.status) << c.command;
      std::string text = err.text();
      if (c.status == 127) text.clear();  // the shell's own complaint
      EXPECT_EQ(text, c.reported ? message14(c.command, c.status) : "") << c.command;
    }
  }
}

TEST_F(Commands, TheCommandRunsAndItsOutputFollowsWhatWasWritten) {
  stream_to_file out(1, dir_ / "out");
  setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  fputs("first\n", stdout);
  EXPECT_EQ(do_system_command("echo second"), 0);
  fputs("third\n", stdout);
  const std::string text = out.text();
  setvbuf(stdout, nullptr, isatty(1) ? _IOLBF : _IOFBF, BUFSIZ);
  EXPECT_EQ(text, "first\nsecond\nthird\n");
}

// Gives `sig` the plain action `handler`; returns the action it had.
struct sigaction set_action(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  struct sigaction previous = {};
  sigaction(sig, &action, &previous);
  return previous;
}

void note_interrupt(int) {}

TEST_F(Commands, ThePreviousInterruptHandlingComesBack) {
  for (void (*handling)(int) : {note_interrupt, SIG_IGN, SIG_DFL}) {
    const struct sigaction saved = set_action(SIGINT, handling);
    EXPECT_EQ(do_system_command("exit 0"), 0);
    struct sigaction after = {};
    sigaction(SIGINT, nullptr, &after);
    sigaction(SIGINT, &saved, nullptr);
    EXPECT_EQ(after.sa_handler, handling);
  }
}

// The clean-up of an interrupted command: shows what the command had written when the clean-up
// ran (its last act appends a line to the file `flag`; it must have ended, and run only once).
void write_cleaned(void* flag) {
  std::string written;
  if (FILE* f = fopen(static_cast<const char*>(flag), "r")) {
    char line[64];
    while (fgets(line, sizeof line, f) != nullptr) written += line;
    fclose(f);
  }
  fprintf(stderr, "cleaned up after: %s.\n", written.c_str());
}

TEST_F(CommandsDeathTest, AnInterruptEndsTheRunWhenTheCommandReturns) {
  static char flag[PATH_MAX];
  snprintf(flag, sizeof flag, "%s", (dir_ / "after").c_str());
  // The command interrupts man, then goes on: man must wait for its end before leaving.
  const std::string command = std::string("kill -INT $PPID; echo once >> ") + flag;
  EXPECT_EXIT(
      {
        set_interrupt_cleanup(write_cleaned, flag);
        do_system_command(command.c_str());
        fputs("went on\n", stderr);
        exit(0);
      },
      ::testing::ExitedWithCode(1), exactly("cleaned up after: once\n.\n"));
  unlink(flag);
  // Without a clean-up the run just ends.
  EXPECT_EXIT(
      {
        do_system_command("kill -INT $PPID");
        exit(0);
      },
      ::testing::ExitedWithCode(1), exactly(""));
}

// An interrupt that man's caller ignored stays ignored, for man and for the command: both go on.
TEST_F(CommandsDeathTest, AnInterruptTheCallerIgnoredStaysIgnored) {
  static char flag[PATH_MAX];
  snprintf(flag, sizeof flag, "%s", (dir_ / "after").c_str());
  const std::string command =
      std::string("kill -INT $PPID; kill -INT $$; echo command went on >> ") + flag;
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_IGN);
        set_interrupt_cleanup(write_cleaned, flag);
        const int status = do_system_command(command.c_str());
        fprintf(stderr, "%d %s", status, read_file(flag).c_str());
        exit(signal(SIGINT, SIG_DFL) == SIG_IGN ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), exactly("0 command went on\n"));
}

TEST_F(Commands, TheCleanUpRunsOnlyForAnInterrupt) {
  static char flag[] = "/nonexistent";
  set_interrupt_cleanup(write_cleaned, flag);
  stream_to_file err(2, dir_ / "err");
  EXPECT_EQ(do_system_command("exit 3", {.silent = true}), 3);
  EXPECT_EQ(do_system_command("exit 0", {.silent = true}), 0);
  EXPECT_EQ(err.text(), "");
}

// Every stage's status counts, under every shell (tcsh and ksh93 as SHELL are passed over for
// another); a stage that a broken pipe ended has not failed. Text that joins commands otherwise
// than by '|' counts as one stage.
TEST_F(Commands, EveryStageOfAPipelineCounts) {
  struct Case {
    const char* pipeline;
    int status;
    int stage;
  } cases[] = {
      {"true", 0, -1},
      {"false | true", 1, 0},
      {"true | (exit 4) | true", 4, 1},
      {"(exit 4) | (exit 5)", 4, 0},
      {"true | true | (exit 6)", 6, 2},
      {"printf 'a|b' | (exit 3)", 3, 1},
      {"echo \"(|\" | { cat; (exit 2); }", 2, 1},
      {"echo x 2>&1 | (exit 2)", 2, 1},
      {"(echo x; exit 7) >/dev/null | true", 7, 0},
      // Broken pipes: the reader quit.
      {"yes | head -1 >/dev/null", 0, -1},
      {"yes | (read x; exit 0)", 0, -1},
      {"yes | cat | (read x; exit 5)", 5, 2},
      // The last stage killed by a broken pipe (the reader of man's output quit): the stages
      // before it then end the same way.
      {"yes | cat | sh -c 'kill -PIPE $$'", 0, -1},
      // A stage that ends after the last one (it writes until its reader has gone) still counts.
      {"(trap '' PIPE; while echo x 2>/dev/null; do :; done; exit 3) | true", 3, 0},
      {"(trap '' PIPE; while echo x 2>/dev/null; do :; done; exit 0) | true", 0, -1},
      // One stage: only its own status is known.
      {"false || true | true", 0, -1},
      {"false; true | true", 0, -1},
      {"true && false | true", 0, -1},
      // A stage runs in a shell of its own: leaving it ends only the stage.
      {"exit 3", 3, 0},
      {"true | exit 3", 3, 1},
      // The stages' programs cannot write on the status channel: no report of theirs counts.
      {"(echo 0 5 >&9 || true) 2>/dev/null | true", 0, -1},
      // A stage that ends in the background, or in a comment.
      {"true &", 0, -1},
      {"(exit 2) # a comment", 2, 0},
  };
  for (const char* shell : kShells) {
    kit_test::scoped_env use{"SHELL", shell};
    reset_wincmds_for_tests();
    for (const Case& c : cases) {
      stream_to_file err(2, dir_ / "err");
      const pipeline_status status = do_pipeline_command(c.pipeline);
      EXPECT_EQ(status.status, c.status) << shell << " " << c.pipeline;
      EXPECT_EQ(status.failed_stage, c.stage) << shell << " " << c.pipeline;
      EXPECT_FALSE(status.refused);
      EXPECT_TRUE(status.complete) << shell << " " << c.pipeline;
      EXPECT_EQ(status.succeeded(), c.status == 0) << shell << " " << c.pipeline;
      EXPECT_EQ(err.text(), c.status != 0 ? message14(c.pipeline, c.status) : "")
          << shell << " " << c.pipeline;
    }
  }
}

// errexit that a shell takes from its environment (SHELLOPTS or "set -e" in the file BASH_ENV
// names for bash, "setopt errexit" in zsh's .zshenv; the other accepted shells read no such file
// when not interactive) cuts no stage's report: a broken pipe is still no failure, and a failing
// stage is still the one reported.
TEST_F(Commands, ErrexitFromTheEnvironmentCutsNoStageReport) {
  kit_test::write_file(dir_ / "errexit", "set -e\n");
  std::filesystem::create_directory(dir_ / "zdot");
  kit_test::write_file(dir_ / "zdot/.zshenv", "setopt errexit\n");
  struct Setting {
    const char* shell;
    const char* name;
    std::string value;
  };
  const Setting settings_from_environment[] = {
      {"/bin/bash", "SHELLOPTS", "errexit"},
      {"/bin/bash", "BASH_ENV", dir_ / "errexit"},
      {"/bin/zsh", "ZDOTDIR", dir_ / "zdot"},
  };
  struct Case {
    const char* pipeline;
    int status;
    int stage;
  } cases[] = {
      {"yes | head -1 >/dev/null", 0, -1},
      {"yes | cat | sh -c 'kill -PIPE $$'", 0, -1},
      {"yes | cat | (read x; exit 5)", 5, 2},
      {"(exit 4) | (exit 5)", 4, 0},
  };
  for (const Setting& e : settings_from_environment) {
    kit_test::scoped_env use{"SHELL", e.shell};
    kit_test::scoped_env set{e.name, e.value.c_str()};
    reset_wincmds_for_tests();
    for (const Case& c : cases) {
      const std::string what = std::string(e.shell) + " " + e.name + " " + c.pipeline;
      stream_to_file err(2, dir_ / "err");
      const pipeline_status status = do_pipeline_command(c.pipeline);
      EXPECT_EQ(status.status, c.status) << what;
      EXPECT_EQ(status.failed_stage, c.stage) << what;
      EXPECT_TRUE(status.complete) << what;
      EXPECT_EQ(err.text(), c.status != 0 ? message14(c.pipeline, c.status) : "") << what;
    }
  }
}

// A pipeline that the shell did not run whole is no success, whatever the shell's status: message
// 86 with that status. A shell killed after every stage reported is no success either.
TEST_F(Commands, APipelineTheShellDidNotRunWholeIsNoSuccess) {
  // A shell that cannot read the command line, says so, and ends with 0.
  const std::string stand_in = dir_ / "posh";
  write_file(stand_in, "#!/bin/sh\necho 'syntax error' >&2\nexit 0\n", 0755);
  struct Case {
    std::string shell;
    const char* pipeline;
    int status;  // the shell's
    bool complete;
  } cases[] = {
      {stand_in, "true | true", 0, false},
      {"/bin/sh", "echo ) | true", 2, false},             // a syntax error
      {"/bin/sh", "kill -KILL $$", 128 + SIGKILL, true},  // the shell killed
  };
  for (const Case& c : cases) {
    kit_test::scoped_env use{"SHELL", c.shell};
    reset_wincmds_for_tests();
    stream_to_file err(2, dir_ / "err");
    const pipeline_status status = do_pipeline_command(c.pipeline);
    EXPECT_EQ(status.status, c.status) << c.shell << " " << c.pipeline;
    EXPECT_EQ(status.failed_stage, -1) << c.pipeline;
    EXPECT_EQ(status.complete, c.complete) << c.pipeline;
    EXPECT_FALSE(status.succeeded()) << c.pipeline;
    const std::string text = err.text();
    const std::string expected =
        c.complete ? message14(c.pipeline, c.status) : message86(c.pipeline, c.status);
    ASSERT_GE(text.size(), expected.size()) << text;
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected) << c.pipeline;
  }
}

TEST_F(Commands, PipelineInADirectoryWithItsOutputOnADescriptor) {
  const std::string out = dir_ / "out";
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  stream_to_file err(2, dir_ / "err");
  const pipeline_status status =
      do_pipeline_command("pwd | cat", {.directory = dir_.path().c_str(), .output = fd});
  close(fd);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(read_file(out), dir_.path() + "\n");
  // The directory cannot be entered: the shell's own status, no stage.
  const std::string missing = dir_ / "missing";
  const pipeline_status failed =
      do_pipeline_command("true", {.directory = missing.c_str(), .silent = true});
  EXPECT_NE(failed.status, 0);
  EXPECT_EQ(failed.failed_stage, -1);
  // Refused and dry-run commands run nothing.
  const pipeline_status refused = do_pipeline_command("touch x", {.directory = "/a b"});
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.status, 1);
  settings::debug = 1;
  const pipeline_status dry =
      do_pipeline_command("touch x | false", {.directory = dir_.path().c_str()});
  settings::debug = 0;
  EXPECT_EQ(dry.status, 0);
  EXPECT_FALSE(dry.refused);
  EXPECT_FALSE(exists(dir_ / "x"));
  std::string text = err.text();
  EXPECT_EQ(text.substr(text.find("\nnot executing command:\n  /unsafe/")),
            not_executing(kMarker) + not_executing("(cd " + dir_.path() + " && touch x | false)"));
}

// A hangup or termination while a guarded write's command runs ends the run after the clean-up,
// as an interrupt does. Held back for the last steps, a SIGINT is dropped and a SIGTERM takes
// effect once the write ends.
TEST_F(CommandsDeathTest, SignalsDuringAGuardedWrite) {
  static char flag[PATH_MAX];
  snprintf(flag, sizeof flag, "%s", (dir_ / "after").c_str());
  for (const char* sig : {"HUP", "TERM", "INT"}) {
    const std::string command = std::string("kill -") + sig + " $PPID; echo once >> " + flag;
    EXPECT_EXIT(
        {
          begin_guarded_write(write_cleaned, flag);
          do_system_command(command.c_str());
          fputs("went on\n", stderr);
          exit(0);
        },
        ::testing::ExitedWithCode(1), exactly("cleaned up after: once\n.\n"))
        << sig;
    unlink(flag);
  }
  // Held back: a SIGINT is dropped, a SIGTERM ends the run once the write is over.
  const struct {
    int sig;
    std::function<bool(int)> ends;
    const char* err;
  } held[] = {
      {SIGINT, ::testing::ExitedWithCode(0), "settled\nwent on\n"},
      {SIGTERM, ::testing::KilledBySignal(SIGTERM), "settled\n"},
  };
  for (const auto& h : held) {
    EXPECT_EXIT(
        {
          begin_guarded_write(write_cleaned, flag);
          hold_guarded_write();
          raise(h.sig);
          fputs("settled\n", stderr);
          end_guarded_write();
          fputs("went on\n", stderr);
          exit(0);
        },
        h.ends, exactly(h.err))
        << strsignal(h.sig);
  }
}

// A write still pending when the run exits, or when a signal arrives whose default action ends
// the run, is cleaned up first; the signal then ends the run as its default would.
TEST_F(CommandsDeathTest, AGuardedWriteIsCleanedUpOnEveryWayOut) {
  static char flag[] = "/nonexistent";
  EXPECT_EXIT(
      {
        begin_guarded_write(write_cleaned, flag);
        exit(3);
      },
      ::testing::ExitedWithCode(3), exactly("cleaned up after: .\n"));
  for (int sig : {SIGUSR1, SIGPIPE, SIGALRM}) {
    EXPECT_EXIT(
        {
          begin_guarded_write(write_cleaned, flag);
          raise(sig);
          exit(0);
        },
        ::testing::KilledBySignal(sig), exactly("cleaned up after: .\n"))
        << sig;
  }
  // Once the write has ended, an exit cleans nothing up.
  EXPECT_EXIT(
      {
        begin_guarded_write(write_cleaned, flag);
        end_guarded_write();
        exit(0);
      },
      ::testing::ExitedWithCode(0), exactly(""));
}

// A clean-up is cleared only once it has run: a signal that ends the run while it runs (here
// raised by its first run itself) runs it again, so that its work is done before the end.
void cleanup_ended_once(void*) {
  static bool first = true;
  fputs(first ? "first run\n" : "second run\n", stderr);
  if (!first) return;
  first = false;
  raise(SIGUSR1);
  fputs("first run ended\n", stderr);
}

TEST_F(CommandsDeathTest, ASignalDuringTheCleanUpRunsItAgain) {
  EXPECT_EXIT(
      {
        begin_guarded_write(cleanup_ended_once, nullptr);
        exit(0);
      },
      ::testing::KilledBySignal(SIGUSR1), exactly("first run\nsecond run\n"));
}

// A hangup the caller ignored stays ignored during a guarded write, for man and for the command
// it runs, and the caller's signal mask (here SIGTERM blocked) comes back at the end.
TEST_F(CommandsDeathTest, AGuardedWriteKeepsTheCallersSignals) {
  static char flag[] = "/nonexistent";
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        begin_guarded_write(write_cleaned, flag);
        const int status = do_system_command("kill -HUP $$; kill -HUP $PPID", {.silent = true});
        end_guarded_write();
        sigset_t now;
        sigprocmask(SIG_SETMASK, nullptr, &now);
        struct sigaction hup = {};
        sigaction(SIGHUP, nullptr, &hup);
        fprintf(stderr, "%d %d %d\n", status, sigismember(&now, SIGTERM),
                hup.sa_handler == SIG_IGN ? 1 : 0);
        exit(0);
      },
      ::testing::ExitedWithCode(0), exactly("0 1 1\n"));
}

// --- Spawning ---

TEST_F(Commands, TheArgumentVectorArrivesUnchanged) {
  const std::string out = dir_ / "args";
  const std::string script = "printf '%s|' \"$@\" > " + out;
  char sh[] = "sh", c[] = "-c", zero[] = "sh", a1[] = "a b", a2[] = "", a3[] = "say \"hi\"",
       a4[] = "x\\", a5[] = "tab\there";
  EXPECT_EQ(spawnlp_wrapper(kSpawnWait, "/bin/sh", sh, c, script.c_str(), zero, a1, a2, a3, a4, a5,
                            static_cast<char*>(nullptr)),
            0);
  EXPECT_EQ(read_file(out), "a b||say \"hi\"|x\\|tab\there|");
}

TEST_F(Commands, SpawnResults) {
  write_file(dir_ / "not-executable", "#!/bin/sh\nexit 0\n", 0644);
  const std::string not_executable = dir_ / "not-executable";
  struct Case {
    int mode;
    const char* program;
    const char* script;
    int expected;
  } cases[] = {
      {kSpawnWait, "/bin/sh", "exit 7", 7},
      {kSpawnWait, "sh", "exit 0", 0},  // found along PATH
      {kSpawnWait, "/bin/sh", "kill -KILL $$", 128 + SIGKILL},
      {kSpawnWait, "/no/such/program", "exit 0", -1},
      {kSpawnWait, "no-such-program-anywhere", "exit 0", -1},
      {kSpawnWait, not_executable.c_str(), "exit 0", -1},
      {2, "/bin/sh", "exit 0", -1},  // no such mode
  };
  for (const Case& c : cases) {
    char name[] = "sh", dash_c[] = "-c";
    EXPECT_EQ(
        spawnlp_wrapper(c.mode, c.program, name, dash_c, c.script, static_cast<char*>(nullptr)),
        c.expected)
        << c.program << " " << c.script;
  }
  char* no_arguments[] = {nullptr};
  EXPECT_EQ(spawnvp_wrapper(kSpawnWait, "/bin/sh", no_arguments), -1);
}

TEST_F(Commands, AStatusIsWaitedForAlsoWhenChildrenAreIgnored) {
  const struct sigaction saved = set_action(SIGCHLD, SIG_IGN);
  EXPECT_EQ(do_system_command("exit 5", {.silent = true}), 5);
  struct sigaction after = {};
  sigaction(SIGCHLD, &saved, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);  // left as it was found
}

// The child starts with the default broken-pipe action even where man ignores it, keeps an
// interrupt that man's caller ignored ignored (one that man catches has its default action
// there), and is in man's process group.
TEST_F(Commands, TheChildGetsDefaultSignalsAndManSProcessGroup) {
  const std::string out = dir_ / "status";
  const std::string script =
      "grep '^SigIgn:' /proc/$$/status > " + out + "; cut -d' ' -f5 /proc/$$/stat >> " + out;
  for (void (*interrupt)(int) : {SIG_IGN, note_interrupt}) {
    const bool ignored_int = interrupt == SIG_IGN;
    const struct sigaction saved_int = set_action(SIGINT, interrupt);
    const struct sigaction saved_pipe = set_action(SIGPIPE, SIG_IGN);
    char sh[] = "sh", c[] = "-c";
    const int status =
        spawnlp_wrapper(kSpawnWait, "/bin/sh", sh, c, script.c_str(), static_cast<char*>(nullptr));
    sigaction(SIGINT, &saved_int, nullptr);
    sigaction(SIGPIPE, &saved_pipe, nullptr);
    ASSERT_EQ(status, 0);

    const std::string text = read_file(out);
    unsigned long long ignored = 0;
    long long group = 0;
    ASSERT_EQ(sscanf(text.c_str(), "SigIgn: %llx %lld", &ignored, &group), 2) << text;
    EXPECT_EQ((ignored & (1ull << (SIGINT - 1))) != 0, ignored_int) << text;
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(group, static_cast<long long>(getpgrp()));
  }
}

// --- The choice of shell ---

// Stub shells on a private PATH: each writes its name to a log, then runs the command with
// /bin/sh.
class ShellChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::progname = kProgramName;
    settings::debug = 0;
    reset_wincmds_for_tests();
    mkdir(bin_.c_str(), 0755);
    path_.set("PATH", bin_);
  }
  void TearDown() override { reset_wincmds_for_tests(); }
  void stub(const std::string& name, int mode = 0755) {
    write_file(bin_ + "/" + name,
               "#!/bin/sh\necho " + name + " >> " + log_ + "\nexec /bin/sh \"$@\"\n", mode);
  }
  std::string log() const { return exists(log_) ? read_file(log_) : ""; }

  kit_test::temp_dir dir_;
  const std::string bin_ = dir_ / "bin";
  const std::string log_ = dir_ / "log";
  kit_test::scoped_env path_{"PATH", std::nullopt};
  kit_test::scoped_env shell_{"SHELL", std::nullopt};
};

const char* const kAllCandidates[] = {"bash", "ksh", "pdksh", "zsh", "ash", "sh", "tcsh", "csh"};

// Only a POSIX shell whose pipelines man can read runs command lines: SHELL naming another (by its
// last component, less a ".exe" ending) is passed over as if it were unset, and the candidates
// are such shells only.
TEST_F(ShellChoice, TheFirstPosixShellThatStartsIsKeptForTheRun) {
  struct Case {
    std::optional<std::string> shell_env;  // "@NAME": the stub NAME by its full path
    std::vector<std::string> stubs;
    std::vector<std::string> not_executable;
    std::string chosen;
  } cases[] = {
      {std::nullopt, {"ksh", "pdksh"}, {}, "pdksh"},  // ksh93 is no candidate
      {std::nullopt, {"bash", "ksh"}, {}, "bash"},
      {std::nullopt, {"csh", "tcsh", "ash", "pdksh"}, {}, "pdksh"},
      {std::nullopt, {"csh", "tcsh", "sh"}, {"bash"}, "sh"},
      {"/no/such/shell", {"zsh", "csh"}, {}, "zsh"},
      {"", {"sh"}, {}, "sh"},
      {"@mksh", {"mksh", "bash"}, {}, "mksh"},
      {"dash", {"dash", "bash"}, {}, "dash"},  // a bare name is looked up along PATH
      {"yash", {"bash"}, {"yash"}, "bash"},
      // Login shells of another family, and a program that refuses logins.
      {"@tcsh", {"tcsh", "bash"}, {}, "bash"},
      {"@csh", {"csh", "ksh", "zsh"}, {}, "zsh"},
      {"@fish", {"fish", "bash"}, {}, "bash"},
      {"@nologin", {"nologin", "sh"}, {}, "sh"},
      {"/usr/sbin/nologin", {"bash"}, {}, "bash"},
      {"@sh.fish", {"sh.fish", "bash"}, {}, "bash"},
      // ksh93, whose pipelines man cannot read, under either name.
      {"@ksh93", {"ksh93", "bash"}, {}, "bash"},
      {"@ksh", {"ksh", "zsh"}, {}, "zsh"},
      // The name of a program on the kit's own platform.
      {"@bash.exe", {"bash.exe", "zsh"}, {}, "bash.exe"},
      {"@ksh93.exe", {"ksh93.exe", "bash"}, {}, "bash"},
      {"@tcsh.exe", {"tcsh.exe", "bash"}, {}, "bash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen + " from SHELL=" + c.shell_env.value_or("(unset)"));
    reset_wincmds_for_tests();
    for (const char* name : kAllCandidates) unlink((bin_ + "/" + name).c_str());
    for (const char* name : {"mksh", "dash", "yash", "fish", "nologin", "sh.fish", "ksh93",
                             "bash.exe", "ksh93.exe", "tcsh.exe"})
      unlink((bin_ + "/" + name).c_str());
    unlink(log_.c_str());
    for (const std::string& name : c.stubs) stub(name);
    for (const std::string& name : c.not_executable) stub(name, 0644);
    if (c.shell_env && c.shell_env->starts_with("@"))
      shell_.set("SHELL", bin_ + "/" + c.shell_env->substr(1));
    else
      shell_.set("SHELL", c.shell_env);

    EXPECT_EQ(win32run_command_sequence("exit 3"), 3);
    EXPECT_EQ(log(), c.chosen + "\n");
    // Every candidate now exists, yet the run keeps its shell.
    for (const char* name : kAllCandidates) stub(name);
    shell_.set("SHELL", std::nullopt);
    EXPECT_EQ(win32run_command_sequence("exit 0"), 0);
    EXPECT_EQ(log(), c.chosen + "\n" + c.chosen + "\n");
  }
}

TEST_F(ShellChoice, AShellThatRanKeepsItsPlaceWhateverTheCommandDid) {
  stub("bash");
  stub("ksh");
  EXPECT_EQ(win32run_command_sequence("kill -TERM $$"), 128 + SIGTERM);
  EXPECT_EQ(win32run_command_sequence("exit 127"), 127);
  EXPECT_EQ(log(), "bash\nbash\n");
}

TEST_F(ShellChoice, NoShellAtAllFailsThisAndEveryLaterCommand) {
  stream_to_file err(2, dir_ / "err");
  const int first = do_system_command("exit 0");
  EXPECT_LT(first, 0);
  stub("bash");  // too late: no shell is tried again
  EXPECT_EQ(do_system_command("exit 0"), -1);
  EXPECT_EQ(do_system_command("exit 0", {.silent = true}), -1);
  EXPECT_EQ(err.text(), message14("exit 0", first) + message14("exit 0", -1));
  EXPECT_EQ(log(), "");
}

// --- The read pipe ---

std::string read_all(FILE* stream) {
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

TEST_F(Commands, APipeReadsTheCommandSOutput) {
  for (int count : {0, 1}) {  // the dry run does not apply
    settings::debug = count;
    FILE* stream = my_popen("echo hello; echo world", "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(read_all(stream), "hello\nworld\n");
    EXPECT_EQ(my_pclose(stream), 0);
  }
}

TEST_F(Commands, APipeOfARefusedCommandIsEmptyAndStartsNothing) {
  const std::string flag = dir_ / "ran";
  const std::string tail = kMarker + "; echo ran > " + flag;
  stream_to_file err(2, dir_ / "err");
  for (const std::string& command : {kMarker, tail}) {
    FILE* stream = my_popen(command.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(read_all(stream), "");
    EXPECT_TRUE(feof(stream));
    EXPECT_EQ(my_pclose(stream), 0);
  }
  EXPECT_FALSE(exists(flag));
  EXPECT_EQ(err.text(), "");
}

// --- Memory, program name, paths, file ages ---

TEST(Memory, AllocationAndCopies) {
  void* none = my_malloc(0);
  EXPECT_NE(none, nullptr);
  free(none);
  char* block = static_cast<char*>(my_malloc(100));
  memset(block, 'x', 100);
  free(block);
  const char text[] = "nroff -man";
  char* copy = my_strdup(text);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  free(copy);
}

TEST(MemoryDeathTest, ExhaustionEndsTheRunWithMessage16) {
  settings::progname = kProgramName;
  // A sanitizer build may note the failed request first; the message ends the output.
  const std::string message = exactly("man: Out of memory - can't malloc 2147483647 bytes\n");
  EXPECT_EXIT(my_malloc(SIZE_MAX), ::testing::ExitedWithCode(1), message.substr(1));
  EXPECT_EXIT(my_malloc(SIZE_MAX - 4096), ::testing::ExitedWithCode(1), message.substr(1));
}

// The program's containers allocate through its operator new: memory that runs out there ends
// the run with message 16 as well, and no exception leaves it; only where the wildcard code
// allows it does the exception come, for that code to catch.
TEST(MemoryDeathTest, ExhaustionInAContainerEndsTheRunWithMessage16) {
  settings::progname = kProgramName;
  const kit_test::child_outcome ended = kit_test::run_in_child([] {
    refuse_allocations_for_tests([](size_t n) { return n == 5000; });
    std::string text(4999, 'x');  // 5000 bytes with the NUL
    fprintf(stderr, "not reached %zu\n", text.size());
  });
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, "man: Out of memory - can't malloc 5000 bytes\n");

  const kit_test::child_outcome caught = kit_test::run_in_child([] {
    refuse_allocations_for_tests([](size_t n) { return n == 5000; });
    try {
      bad_alloc_allowed wildcard_code;
      std::string text(4999, 'x');
      fprintf(stderr, "not reached %zu\n", text.size());
    } catch (const std::bad_alloc&) {
      fprintf(stderr, "caught\n");
    }
    // Outside that scope the run ends again.
    std::vector<char> bytes(5000);
    fprintf(stderr, "not reached %zu\n", bytes.size());
  });
  EXPECT_EQ(caught.status, 1);
  EXPECT_EQ(caught.err, "caught\nman: Out of memory - can't malloc 5000 bytes\n");
  // my_malloc follows the same refusal.
  const kit_test::child_outcome copied = kit_test::run_in_child([] {
    refuse_allocations_for_tests([](size_t) { return true; });
    my_strdup("x");
  });
  EXPECT_EQ(copied.status, 1);
  EXPECT_EQ(copied.err, "man: Out of memory - can't malloc 2 bytes\n");
}

TEST(ProgramName, LastComponentAfterTurningBackslashes) {
  struct Case {
    std::string arg;
    std::string name;
    std::string arg_after;
  } cases[] = {
      {"C:\\tools\\man.exe", "man.exe", "C:/tools/man.exe"},
      {"man", "man", "man"},
      {"/usr/local/bin/manpath", "manpath", "/usr/local/bin/manpath"},
      {"./build\\bin/man", "man", "./build/bin/man"},
      {"dir/", "", "dir/"},
      {"", "", ""},
  };
  for (Case& c : cases) {
    std::string arg = c.arg;
    EXPECT_EQ(str_and_free(mkprogname(arg.data())), c.name) << c.arg;
    EXPECT_EQ(arg, c.arg_after) << c.arg;
  }
  EXPECT_EQ(str_and_free(mkprogname(nullptr)), "man");  // started with no arguments at all
}

TEST(Paths, BackslashesTurnedInPlaceAndTheAbsoluteTest) {
  struct Case {
    std::string path;
    int absolute;
    std::string after;
  } cases[] = {
      {"/usr", 1, "/usr"}, {"C:\\x", 1, "C:/x"},          {"C:x", 0, "C:x"},  {"man1", 0, "man1"},
      {"", 0, ""},         {"\\usr\\man", 1, "/usr/man"}, {"/", 1, "/"},      {"C:", 0, "C:"},
      {"x:/", 1, "x:/"},   {"::/a", 1, "::/a"},           {"C:\\", 1, "C:/"}, {"a/b", 0, "a/b"},
      {"ab:/", 0, "ab:/"},
  };
  for (Case& c : cases) {
    std::string path = c.path;
    EXPECT_EQ(win32path_is_absolute(path.data()), c.absolute) << c.path;
    EXPECT_EQ(path, c.after) << c.path;
  }
  char text[] = "a\\b\\\\c";
  EXPECT_EQ(win32path_transform(text), text);
  EXPECT_STREQ(text, "a/b//c");
  EXPECT_EQ(win32path_transform(nullptr), nullptr);
}

TEST(IsNewer, StatusOfTwoFiles) {
  kit_test::temp_dir dir;
  const std::string a = dir / "a";
  const std::string b = dir / "b";
  const std::string empty = dir / "empty";
  const std::string missing = dir / "missing";
  write_file(a, "page a\n");
  write_file(b, "page b\n");
  write_file(empty, "");
  struct Case {
    std::string fa;
    std::string fb;
    time_t sec_a;
    long nsec_a;
    time_t sec_b;
    long nsec_b;
    int expected;
  } cases[] = {
      {a, b, 2000, 0, 1000, 0, 1},
      {a, b, 1000, 0, 2000, 0, 0},
      {a, b, 1500, 0, 1500, 0, 0},
      {a, b, 1500, 900000000, 1500, 100000000, 1},  // to the nanosecond
      {a, b, 1500, 100000000, 1500, 900000000, 0},
      {a, b, 1500, 100000001, 1500, 100000001, 0},
      {a, b, 1501, 0, 1500, 999999999, 1},
      {empty, b, 2000, 0, 1000, 0, -1},
      {missing, b, 2000, 0, 1000, 0, -1},
      {a, empty, 2000, 0, 1000, 0, -2},
      {a, missing, 2000, 0, 1000, 0, -2},
      {missing, missing, 0, 0, 0, 0, -3},
      {empty, missing, 0, 0, 0, 0, -3},
  };
  for (const Case& c : cases) {
    if (exists(c.fa)) {
      const struct timespec t[2] = {{c.sec_a, c.nsec_a}, {c.sec_a, c.nsec_a}};
      ASSERT_EQ(utimensat(AT_FDCWD, c.fa.c_str(), t, 0), 0);
    }
    if (exists(c.fb) && c.fb != c.fa) {
      const struct timespec t[2] = {{c.sec_b, c.nsec_b}, {c.sec_b, c.nsec_b}};
      ASSERT_EQ(utimensat(AT_FDCWD, c.fb.c_str(), t, 0), 0);
    }
    EXPECT_EQ(is_newer(c.fa.c_str(), c.fb.c_str()), c.expected) << c.fa << " " << c.fb;
  }
}

}  // namespace

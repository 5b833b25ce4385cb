// End-to-end tests of man and its second build: exact standard output, standard error and exit
// status, and the cat pages and other files left behind, on man trees that each test makes.
//
// Every run starts from a clean environment (PATH and SHELL; the runner adds the sanitizer's
// settings, leak detection on) and, except where a test says otherwise, passes -C with a
// configuration of its own whose commands are real programs or stubs in the test's directory. The
// stubs tag their output ("[fmt]", "[pager]", ...), so the output tells which commands ran and in
// which order.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "testing/expect_run.h"
#include "testing/runner.h"
#include "testing/wait.h"
#include "testing/work_dir.h"

namespace {

using kit_test::expect_run;
using kit_test::run_result;
using man_test::kPageEnd;
using man_test::kUsage;
using man_test::kVersionLine;
using man_test::not_executing;

constexpr char kBash[] = "/bin/bash";
constexpr char kSh[] = "/bin/sh";
// The login shells the runs are tried under: bash, dash (as sh), yash, zsh, mksh and posh, and
// tcsh and ksh93, which man passes over for another shell.
constexpr const char* kShells[] = {kBash,       kSh,        "/bin/tcsh", "/bin/ksh93",
                                   "/bin/yash", "/bin/zsh", "/bin/mksh", "/bin/posh"};

constexpr char kFormatting[] = "Formatting page, please wait...\n";
// The trace of the preprocessor letters when the page names none.
constexpr char kDefaultSequence[] = "using default preprocessor sequence\nfound tbl(1) directive\n";

// Source pages of the fixture tree.
constexpr char kLsPage[] = ".TH LS 1\nls page\n";
constexpr char kPrintfPage[] = ".TH PRINTF 3\nprintf page\n";
constexpr char kMountPage[] = ".TH MOUNT 8\nmount page\n";
constexpr char kGzPage[] = ".TH GZ 1\ngz page\n";
constexpr char kTablePage[] =
    "'\\\" t\n.TH TAB 1\n.SH NAME\ntab \\- a table\n.SH TABLE\n.TS\nl l.\nleft\tright\n"
    "one\ttwo\n.TE\n";
constexpr char kRealPage[] =
    ".TH REAL 1 \"2024\" \"kit\" \"Kit Manual\"\n.SH NAME\nreal \\- a page formatted for real\n"
    ".SH DESCRIPTION\n.B real\nis \\fIformatted\\fP by the real formatter, with a paragraph that "
    "is long enough to be filled and adjusted across more than one output line of the page.\n"
    ".PP\nA second paragraph.\n";
constexpr char kHtmlPage[] = "<p>web page</p>\n";
constexpr char kStrayPage[] = "stray cat page\n";

// What the page-end requests (kPageEnd) give to the formatter.
constexpr char kPageEndLines[] = ".\\\"\n.pl \\n(nlu+10\n";

struct man_run {
  std::vector<std::string> args{};  // after "-C <configuration>"
  bool terminal = false;
  std::vector<std::string> env{};  // added to the clean environment
  std::string input{};
  std::string shell = kBash;
  bool config = true;     // pass -C with the test's configuration
  std::string program{};  // empty: build/bin/man
  std::string argv0 = "man";
  std::string cwd{};
  std::optional<kit_test::user> as_user{};
  bool reader_gone = false;  // standard output a pipe whose reader has quit
};

class ManCli : public kit_test::work_dir_test {
 protected:
  void SetUp() override {
    mkdir("bin");
    stub("fmt", "echo '[fmt]'\nexec cat");
    stub("troff", "echo '[troff]'\nexec cat \"$@\"");
    stub("tbl", "echo '[tbl]'\nexec cat \"$@\"");
    stub("pager", "echo '[pager]'\nexec cat \"$@\"");
    stub("browser", "echo '[browser]'\nexec cat \"$@\"");
    stub("htmlpager", "echo '[htmlpager]'\nexec cat \"$@\"");
    stub("failfmt", "cat >/dev/null\nexit 3");
    for (const char* name : {"apropos", "whatis"}) {
      stub(name, std::string("echo \"[") + name +
                     " $*] PAGER=${PAGER-unset}\"\ncase \"$1\" in none) exit 1;; esac");
    }

    mkdir("tree");
    for (const char* d : {"man1", "man3", "man8", "cat1", "html1"}) mkdir(std::string("tree/") + d);
    write("tree/man1/ls.1", kLsPage);
    write("tree/man1/so.1", ".so man1/ls.1\n");
    write("tree/man1/tab.1", kTablePage);
    write("tree/man1/real.1", kRealPage);
    write("tree/man1/gz.1", kGzPage);
    sh("gzip -n '" + at("tree/man1/gz.1") + "'");
    write("tree/man3/printf.3", kPrintfPage);
    write("tree/man8/mount.8", kMountPage);
    write("tree/html1/web.1.html", kHtmlPage);
    write("tree/cat1/stray.1", kStrayPage);
    mkdir("cache");
    mkdir("cache/cat1");
    configure("");
  }

  // ---- files ----
  std::string tree(const std::string& name = "") const {
    return name.empty() ? at("tree") : at("tree/" + name);
  }
  std::string cache(const std::string& name = "") const {
    return name.empty() ? at("cache") : at("cache/" + name);
  }
  std::string stub_path(const std::string& name) const { return at("bin/" + name); }
  void stub(const std::string& name, const std::string& body) {
    write("bin/" + name, "#!/bin/sh\n" + body + "\n", 0755);
  }
  // Modification time in seconds before now.
  void age(const std::string& name, int seconds) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, at(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  // The names below a directory of the test, sorted, with "/" after directories and "@" after
  // links.
  std::vector<std::string> listing(const std::string& name) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(at(name))) {
      names.push_back(e.path().filename().string() + (e.is_symlink()     ? "@"
                                                      : e.is_directory() ? "/"
                                                                         : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs a shell command line in the test's directory (fixtures and pipelines by hand).
  run_result sh(const std::string& command, const std::string& shell = kBash) {
    kit_test::command c;
    c.program = shell;
    c.argv = {shell, "-c", command};
    c.env = clean_env(shell);
    c.cwd = dir.path();
    run_result r = kit_test::run(c);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return r;
  }
  // The text of a compressed cat page.
  std::string bunzip(const std::string& name) { return sh("bzip2 -c -d '" + at(name) + "'").out; }
  void bzip(const std::string& name, const std::string& text) {
    write(name, text);
    sh("bzip2 '" + at(name) + "'");
  }

  // ---- configuration and runs ----
  // The configuration: the tree with its cat directory, no PATH-derived directories, the stub
  // commands, both compressed endings; `extra` lines follow and win for the keys they set.
  void configure(const std::string& extra) {
    write("man.conf", "MANPATH " + tree() + " " + cache() +
                          "\n"
                          "NOAUTOPATH\n"
                          "NROFF " +
                          stub_path("fmt") +
                          "\n"
                          "TROFF " +
                          stub_path("troff") +
                          "\n"
                          "TBL\n"
                          "CAT /bin/cat\n"
                          "CMP /usr/bin/cmp -s\n"
                          "COMPRESS /usr/bin/bzip2 -c\n"
                          "COMPRESS_EXT .bz2\n"
                          "DECOMPRESS /usr/bin/bzip2 -c -d\n"
                          ".gz /bin/gzip -c -d\n"
                          ".bz2 /usr/bin/bzip2 -c -d\n"
                          "PAGER " +
                          stub_path("pager") +
                          "\n"
                          "BROWSER " +
                          stub_path("browser") +
                          "\n"
                          "HTMLPAGER " +
                          stub_path("htmlpager") +
                          "\n"
                          "APROPOS " +
                          stub_path("apropos") +
                          "\n"
                          "WHATIS " +
                          stub_path("whatis") + "\n" + extra);
  }
  // The real formatter and preprocessor instead of the stubs.
  static std::string real_commands() {
    return "NROFF /usr/bin/nroff -Tutf8 -mandoc\nTBL /usr/bin/tbl\nPAGER /bin/cat\n";
  }
  std::vector<std::string> clean_env(const std::string& shell) const {
    return {"PATH=/usr/bin:/bin", "SHELL=" + shell};
  }
  kit_test::command command_for(const man_run& r) const {
    kit_test::command c;
    c.program = r.program.empty() ? kit_test::bin("man") : r.program;
    c.argv = {r.argv0};
    if (r.config) c.argv.insert(c.argv.end(), {"-C", at("man.conf")});
    c.argv.insert(c.argv.end(), r.args.begin(), r.args.end());
    c.env = clean_env(r.shell);
    c.env.insert(c.env.end(), r.env.begin(), r.env.end());
    c.stdin_data = r.input;
    c.terminal = r.terminal;
    c.cwd = r.cwd.empty() ? dir.path() : r.cwd;
    c.as_user = r.as_user;
    c.stdout_reader_gone = r.reader_gone;
    return c;
  }
  run_result man(const man_run& r) { return kit_test::run(command_for(r)); }
  // The run with its standard output read by `head -1`, which quits after the first line: the
  // first line, and standard error with "status N" of man at its end.
  run_result man_into_head(const man_run& r) {
    kit_test::command c = command_for(r);
    c.argv[0] = c.program;
    c.argv.insert(c.argv.begin(), {kSh, "-c", "(\"$0\" \"$@\"; echo \"status $?\" >&2) | head -1"});
    c.program = kSh;
    return kit_test::run(c);
  }

  // What the stub formatter gives for a source page: off a terminal the page length 11i, on a
  // terminal (and with -F) 1100i and the page-end requests.
  static std::string formatted(const std::string& page, bool long_page) {
    return long_page ? "[fmt]\n.pl 1100i\n" + page + kPageEndLines : "[fmt]\n.pl 11i\n" + page;
  }
  // The formatting pipeline of a page with the stub configuration.
  std::string pipeline(const std::string& file, bool long_page,
                       const std::string& start = "/bin/cat") const {
    return std::string("(echo \".pl ") + (long_page ? "1100i" : "11i") + "\"; " + start + " '" +
           file + "'" + (long_page ? kPageEnd : "") + ") | " + stub_path("fmt");
  }

  // The debug trace that every -d run with the test's configuration begins with.
  std::string trace_start(const std::string& pager = "") const {
    return "Reading config file " + at("man.conf") + "\nfound man directory " + tree() +
           "\ncorresponding catdir is " + cache() + "\n\nusing " +
           (pager.empty() ? stub_path("pager") : pager) + " as pager\n\nusing " +
           stub_path("browser") + " as browser\n\nusing " + stub_path("htmlpager") +
           " to dump HTML pages as text";
  }
  // The trace of building the directory list from the configuration.
  std::string trace_manpath() const {
    return "\npath directory /usr/bin \npath directory /bin \nadding mandatory man "
           "directories\n\nadding " +
           tree() + " to manpath\n";
  }
};

// ---- What ends the run early --------------------------------------------------------------

struct ExitCase {
  std::vector<std::string> args;
  std::string err;
  int status;
  std::string argv0 = "man";
};

TEST_F(ManCli, UsageVersionConflictsAndMissingNamesEndTheRun) {
  const std::string usage = std::string(kVersionLine) + kUsage;
  const ExitCase cases[] = {
      {{}, "What manual page do you want?\n", 1},
      {{"-a", "-c"}, "What manual page do you want?\n", 1},
      {{"-V"}, kVersionLine, 0},
      {{"-v", "ls"}, kVersionLine, 0},
      {{"--version"}, kVersionLine, 0},
      {{"--vers"}, kVersionLine, 0},
      {{"-h"}, usage, 1},
      {{"--help", "ls"}, usage, 1},
      {{"-x"}, usage, 1},
      {{"-?"}, usage, 1},
      {{"-z", "ls"}, "man: unknown option -- z\n" + usage, 1},
      {{"-M"}, "man: option requires an argument -- M\n" + usage, 1},
      {{"-k", "-f", "x"}, "man: incompatible options -f and -k\n", 1},
      {{"-f", "-k", "x"}, "man: incompatible options -k and -f\n", 1},
      {{"-W", "-k", "x"}, "man: incompatible options -k and -w\n", 1},
      {{"-k", "-W", "x"}, "man: incompatible options -w and -k\n", 1},
      {{"-t", "-w", "x"}, "man: incompatible options -w and -t\n", 1},
      {{"-w", "-t", "x"}, "man: incompatible options -t and -w\n", 1},
      // The program name is the last component of the first argument, '\' counting as '/'.
      {{"-k", "-f", "x"}, "man: incompatible options -f and -k\n", 1, "/some/where/man"},
      {{"-k", "-f", "x"}, "man.exe: incompatible options -f and -k\n", 1, "C:\\tools\\man.exe"},
  };
  for (const ExitCase& c : cases) {
    std::string what = c.argv0;
    for (const auto& a : c.args) what += " [" + a + "]";
    expect_run(man({.args = c.args, .argv0 = c.argv0}), "", c.err, c.status, what);
  }
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

TEST_F(ManCli, TroffOptionWithoutTroffCommandNamesTheConfigurationFile) {
  configure("TROFF\n");
  expect_run(man({.args = {"-t", "ls"}}), "",
             "error: no TROFF command specified in " + at("man.conf") + "\n", 1);
}

// ---- The argument walk: sections and names ------------------------------------------------

struct WalkCase {
  std::vector<std::string> args;
  std::string out;  // "@" stands for the tree
  std::string err;
  int status;
};

std::string in_tree(const std::string& text, const std::string& tree) {
  std::string out;
  for (char c : text) {
    if (c == '@')
      out += tree;
    else
      out += c;
  }
  return out;
}

TEST_F(ManCli, ArgumentsAreSectionsOrNamesAndTheLastNameDecidesTheStatus) {
  std::string sections_120;
  for (int i = 1; i <= 120; ++i) sections_120 += (i > 1 ? ":s" : "s") + std::to_string(i);
  mkdir("tree/mans99");
  mkdir("tree/mans100");
  write("tree/mans99/in99.s99", "x\n");
  write("tree/mans100/in100.s100", "x\n");
  const WalkCase cases[] = {
      {{"ls"}, "@/man1/ls.1\n", "", 0},
      {{"1", "ls"}, "@/man1/ls.1\n", "", 0},
      {{"8", "ls"}, "", "No entry for ls in section 8 of the manual\n", 1},
      {{"mount"}, "@/man8/mount.8\n", "", 0},
      {{"1", "mount"}, "", "No entry for mount in section 1 of the manual\n", 1},
      {{"3", "printf", "1", "ls"}, "@/man3/printf.3\n@/man1/ls.1\n", "", 0},
      {{"3", "printf", "ls"},
       "@/man3/printf.3\n",
       "No entry for ls in section 3 of the manual\n",
       1},
      // A section candidate that is the last argument is a name.
      {{"1"}, "", "No manual entry for 1\n", 1},
      {{"ls", "1"}, "@/man1/ls.1\n", "No manual entry for 1\n", 1},
      // tcl is an entry of the default section list; 10 is neither short nor listed.
      {{"tcl", "foo"}, "", "No entry for foo in section tcl of the manual\n", 1},
      {{"10", "foo"}, "", "No manual entry for 10\nNo manual entry for foo\n", 1},
      {{"3p", "foo"}, "", "No entry for foo in section 3p of the manual\n", 1},
      {{"ls", "nosuchpage"}, "@/man1/ls.1\n", "No manual entry for nosuchpage\n", 1},
      {{"nosuchpage", "ls"}, "@/man1/ls.1\n", "No manual entry for nosuchpage\n", 0},
      // -s takes commas, -S colons; the list holds 99 sections at most.
      {{"-s", "8,3", "printf"}, "@/man3/printf.3\n", "", 0},
      {{"-S", "8:1", "ls"}, "@/man1/ls.1\n", "", 0},
      {{"-S", "3", "ls"}, "", "No manual entry for ls\n", 1},
      {{"-S", sections_120, "in99"}, "@/mans99/in99.s99\n", "", 0},
      {{"-S", sections_120, "in100"}, "", "No manual entry for in100\n", 1},
  };
  for (const WalkCase& c : cases) {
    std::vector<std::string> args = {"-w"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string what;
    for (const auto& a : c.args) what.append("[").append(a, 0, 20).append("] ");
    expect_run(man({.args = args}), in_tree(c.out, tree()), c.err, c.status, what);
  }
}

TEST_F(ManCli, MansectFromTheEnvironmentOrTheConfiguration) {
  expect_run(man({.args = {"-w", "ls"}, .env = {"MANSECT=3:8"}}), "", "No manual entry for ls\n",
             1);
  configure("MANSECT 8\n");
  expect_run(man({.args = {"-w", "mount", "ls"}}), tree("man8/mount.8\n"),
             "No manual entry for ls\n", 1);
  expect_run(man({.args = {"-w", "-S", "1", "ls"}, .env = {"MANSECT=3"}}), tree("man1/ls.1\n"), "",
             0);
}

// ---- The dry run of -d ----------------------------------------------------------------------

TEST_F(ManCli, DryRunShowsTheExactPipelinesAndChangesNoFile) {
  // A stale cat page and another form of it: a real run would rewrite and remove them.
  bzip("cache/cat1/ls.1", "old cat page\n");
  age("cache/cat1/ls.1.bz2", 100);
  write("cache/cat1/ls.1", "plain form\n");
  age("cache/cat1/ls.1", 100);
  const auto before = listing("cache/cat1");
  const std::string src = tree("man1/ls.1");
  const std::string cat = cache("cat1/ls.1.bz2");

  // Off a terminal: no cat page, the page goes through the formatter into the pager.
  expect_run(man({.args = {"-d", "1", "ls"}}), "",
             trace_start() + "\nsection: 1\n" + trace_manpath() + kDefaultSequence +
                 not_executing("(cd " + tree() + " && " + pipeline(src, false) + " | " +
                               stub_path("pager") + ")"),
             0);

  // -F: the cat page would be written through the compressor and get its mode.
  expect_run(
      man({.args = {"-d", "-F", "ls"}}), "",
      trace_start() + trace_manpath() + "will try to write " + cat +
          " if needed\nstatus from is_newer() = -2\n" + kDefaultSequence + kFormatting +
          not_executing("(cd " + tree() + " && " + pipeline(src, true) + " | /usr/bin/bzip2 -c)") +
          "changed mode of " + cat + " to 444\n",
      0);
  EXPECT_EQ(listing("cache/cat1"), before);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), "old cat page\n");
  EXPECT_EQ(read("cache/cat1/ls.1"), "plain form\n");
  EXPECT_EQ(mode_of("cache/cat1/ls.1.bz2"), 0644u);

  // On a terminal the stale cat page would be refreshed; the dry run shows and compares.
  expect_run(
      man({.args = {"-d", "ls"}, .terminal = true}), "",
      trace_start() + trace_manpath() + "will try to write " + cat +
          " if needed\nstatus from is_newer() = 1\n" + kDefaultSequence + kFormatting +
          not_executing("(cd " + tree() + " && " + pipeline(src, true) + " | /usr/bin/bzip2 -c)") +
          "changed mode of " + cat + " to 444\n" +
          // The cat page is shown from the descriptor man opened: its expander reads it as its
          // standard input.
          not_executing("/usr/bin/bzip2 -c -d | " + stub_path("pager")),
      0);
  EXPECT_EQ(listing("cache/cat1"), before);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), "old cat page\n");

  // From the second page on every comparison "succeeds" in a dry run.
  expect_run(man({.args = {"-d", "ls", "printf"}}), "",
             trace_start() + trace_manpath() + kDefaultSequence +
                 not_executing("(cd " + tree() + " && " + pipeline(src, false) + " | " +
                               stub_path("pager") + ")") +
                 not_executing("/usr/bin/cmp -s " + tree("man3/printf.3") + " " + src + "\n") +
                 "Man page " + tree("man3/printf.3") + " is identical to " + src +
                 "\nNo manual entry for printf\n",
             1);
}

TEST_F(ManCli, DryRunPipelinesForPreprocessorsCompressedPagesAndTroff) {
  configure("TBL " + stub_path("tbl") + "\nEQN /usr/bin/eqn\nNEQN /usr/bin/neqn\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string debug;    // the preprocessor trace
    std::string command;  // without "(cd TREE && " and ")"
  };
  const std::string tbl = stub_path("tbl");
  const std::string fmt = stub_path("fmt");
  const std::string pager = stub_path("pager");
  const Case cases[] = {
      {{"tab"},
       {},
       "parsing directive from file " + tree("man1/tab.1") + "\nfound tbl(1) directive\n",
       "(echo \".pl 11i\"; /bin/cat '" + tree("man1/tab.1") + "') | " + tbl + " | " + fmt + " | " +
           pager},
      {{"gz"},
       {},
       "using default preprocessor sequence\nfound tbl(1) directive\n",
       "(echo \".pl 11i\"; /bin/gzip -c -d '" + tree("man1/gz.1.gz") + "') | " + tbl + " | " + fmt +
           " | " + pager},
      {{"-p", "e", "ls"},
       {},
       "parsing directive from command line\nfound eqn(1) directive\n",
       "(echo \".pl 11i\"; /bin/cat '" + tree("man1/ls.1") + "') | /usr/bin/neqn | " + fmt + " | " +
           pager},
      {{"ls"},
       {"MANROFFSEQ=et"},
       "parsing directive from environment\nfound eqn(1) directive\nfound tbl(1) directive\n",
       "(echo \".pl 11i\"; /bin/cat '" + tree("man1/ls.1") + "') | /usr/bin/neqn | " + tbl + " | " +
           fmt + " | " + pager},
      {{"ls"},
       {"MANPL=66v"},
       "using default preprocessor sequence\nfound tbl(1) directive\n",
       "(echo \".pl 66v\"; /bin/cat '" + tree("man1/ls.1") + "') | " + tbl + " | " + fmt + " | " +
           pager},
      {{"-t", "ls"},
       {},
       "using default preprocessor sequence\nfound tbl(1) directive\n",
       tbl + " " + tree("man1/ls.1") + " | " + stub_path("troff")},
      {{"-t", "tab"},
       {},
       "parsing directive from file " + tree("man1/tab.1") + "\nfound tbl(1) directive\n",
       tbl + " " + tree("man1/tab.1") + " | " + stub_path("troff")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expect_run(man({.args = args, .env = c.env}), "",
               trace_start() + trace_manpath() + c.debug +
                   not_executing("(cd " + tree() + " && " + c.command + ")"),
               0, c.command);
  }
}

// MANWIDTH and COLUMNS: a leading positive number, clamped to the largest int; -F always 80.
TEST_F(ManCli, LineLengthFromTheEnvironment) {
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::string requests;  // "" : none
  };
  const Case cases[] = {
      {{}, {}, ""},
      {{"MANWIDTH=100"}, {}, "9.0i"},
      {{"MANWIDTH=+132abc"}, {}, "11.8i"},
      {{"MANWIDTH=0", "COLUMNS=65"}, {}, "5.8i"},
      {{"MANWIDTH=abc", "COLUMNS=-100"}, {}, ""},
      {{"COLUMNS=70"}, {}, ""},
      {{"MANWIDTH=2147483647"}, {}, "193273528.2i"},
      {{"MANWIDTH=99999999999999999999999"}, {}, "193273528.2i"},
      {{"COLUMNS=9223372036854775808"}, {}, "193273528.2i"},
      {{"MANWIDTH=100"}, {"-F"}, ""},
  };
  const std::string src = tree("man1/ls.1");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("ls");
    const run_result r = man({.args = args, .env = c.env});
    std::string what;
    for (const auto& e : c.env) what += e + " ";
    const bool ll = !c.requests.empty();
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(
        r.err.find("no cat page stored because of nonstandard line length\n") != std::string::npos,
        ll)
        << what;
    const std::string head =
        ll ? "(echo \".ll " + c.requests + "\"; echo \".nr LL " + c.requests + "\"; echo \".pl "
           : "(echo \".pl ";
    EXPECT_NE(r.err.find(head), std::string::npos) << what << "\n" << r.err;
  }
}

// ---- Real formatting ------------------------------------------------------------------------

TEST_F(ManCli, RealFormattingEqualsThePipelineRunByHand) {
  configure(real_commands());
  struct Case {
    std::string name;
    std::string start;  // the page text command of the pipeline
  };
  const Case cases[] = {
      {"real", "/bin/cat '" + tree("man1/real.1") + "'"},
      {"tab", "/bin/cat '" + tree("man1/tab.1") + "'"},
      {"so", "/bin/cat '" + tree("man1/ls.1") + "'"},
      {"gz", "/bin/gzip -c -d '" + tree("man1/gz.1.gz") + "'"},
  };
  for (const Case& c : cases) {
    const run_result by_hand = sh("(cd " + tree() + " && (echo \".pl 11i\"; " + c.start +
                                  ") | /usr/bin/tbl | /usr/bin/nroff -Tutf8 -mandoc)");
    ASSERT_FALSE(by_hand.out.empty());
    expect_run(man({.args = {c.name}}), by_hand.out, "", 0, c.name);
  }
  EXPECT_NE(sh("cd " + tree() + " && /usr/bin/nroff -Tutf8 -mandoc man1/real.1").out.find("real"),
            std::string::npos);
}

// The page-end requests reach the formatter unchanged under every shell: the cat page
// written with -F, and the page shown from it on a terminal, are the pipeline run by hand.
TEST_F(ManCli, CatPageOfARealPageIsThePipelineRunByHandUnderEveryShell) {
  // Without continuous rendering the page is 1100 inches long until its end is set.
  configure(real_commands() + "NROFF /usr/bin/nroff -Tutf8 -mandoc -rcR=0\n");
  const std::string src = tree("man1/real.1");
  const std::string rest = ") | /usr/bin/tbl | /usr/bin/nroff -Tutf8 -mandoc -rcR=0)";
  const std::string start = "(cd " + tree() + " && (echo \".pl 1100i\"; /bin/cat '" + src + "'";
  const run_result by_hand = sh(start + kPageEnd + rest);
  const run_result without_end = sh(start + rest);
  // The page-end requests trim the blank lines of the long page.
  ASSERT_LT(by_hand.out.size() * 10, without_end.out.size());
  for (const char* shell : kShells) {
    ASSERT_EQ(::unlink(cache("cat1/real.1.bz2").c_str()) == 0 || errno == ENOENT, true);
    expect_run(man({.args = {"-F", "real"}, .shell = shell}), "", kFormatting, 0, shell);
    EXPECT_EQ(bunzip("cache/cat1/real.1.bz2"), by_hand.out) << shell;
    EXPECT_EQ(mode_of("cache/cat1/real.1.bz2"), 0444u) << shell;
    expect_run(man({.args = {"real"}, .terminal = true, .shell = shell}), by_hand.out, "", 0,
               shell);
  }
  // The lines themselves, through the stub formatter.
  configure("");
  for (const char* shell : kShells) {
    expect_run(man({.args = {"-F", "ls"}, .shell = shell}), "", kFormatting, 0, shell);
    EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), formatted(kLsPage, true)) << shell;
  }
}

// ---- The cat page cycle ---------------------------------------------------------------------

TEST_F(ManCli, FreshCatPageIsShownWithoutFormatting) {
  bzip("cache/cat1/ls.1", "fresh cat page\n");
  age("tree/man1/ls.1", 100);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\nfresh cat page\n", "", 0);
  // The same equal time counts as fresh.
  age("tree/man1/ls.1", 0);
  age("cache/cat1/ls.1.bz2", 0);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\nfresh cat page\n", "", 0);
  // -w and -W tell where it is; off a terminal too.
  expect_run(man({.args = {"-w", "ls"}}),
             cache("cat1/ls.1.bz2") + " (<-- " + tree("man1/ls.1") + ")\n", "", 0);
  expect_run(man({.args = {"-W", "ls"}}), cache("cat1/ls.1.bz2") + "\n" + tree("man1/ls.1") + "\n",
             "", 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1.bz2"});
}

TEST_F(ManCli, CatPageIsWrittenCompressedWithMode0444AndShown) {
  const std::string page = formatted(kLsPage, true);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + page, kFormatting, 0);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), page);
  EXPECT_EQ(mode_of("cache/cat1/ls.1.bz2"), 0444u);
  // Shown again from the cat page, nothing formatted.
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + page, "", 0);
  // A newer source refreshes it.
  age("cache/cat1/ls.1.bz2", 100);
  write("tree/man1/ls.1", ".TH LS 1\nnew text\n");
  const std::string fresh = formatted(".TH LS 1\nnew text\n", true);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + fresh, kFormatting, 0);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), fresh);
  EXPECT_EQ(mode_of("cache/cat1/ls.1.bz2"), 0444u);
  // -c formats again although the cat page is fresh.
  expect_run(man({.args = {"-c", "ls"}, .terminal = true}), "[pager]\n" + fresh, kFormatting, 0);
  // A .so page stores its cat page under the page it includes.
  expect_run(man({.args = {"so"}, .terminal = true}), "[pager]\n" + fresh, "", 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1.bz2"});
  // -w without a fresh cat page names the source; nothing is written.
  age("cache/cat1/ls.1.bz2", 100);
  expect_run(man({.args = {"-w", "ls"}}), tree("man1/ls.1\n"), "", 0);
}

TEST_F(ManCli, PreformatWritesCatPagesAndShowsNothing) {
  expect_run(man({.args = {"-F", "ls"}}), "", kFormatting, 0);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), formatted(kLsPage, true));
  EXPECT_EQ(mode_of("cache/cat1/ls.1.bz2"), 0444u);
  // The cat directory has no cat3: no cat page, and nothing else is done for the page.
  expect_run(man({.args = {"-F", "printf"}}), "",
             "Couldn't open " + cache("cat3/printf.3.bz2") + " for writing.\n", 1);
  EXPECT_EQ(listing("cache"), std::vector<std::string>{"cat1/"});
  // Nor is an HTML page shown.
  expect_run(man({.args = {"-F", "web"}}), "", "", 0);
  // A page given by path has no cat page: nothing is formatted, and the run says so.
  expect_run(man({.args = {"-F", "./man1/ls.1"}, .cwd = tree()}), "",
             "./man1/ls.1: a page given by path has no cat page\n", 1);
  write("page.1", kLsPage);
  expect_run(man({.args = {"-F", "./page.1"}}), "",
             "./page.1: a page given by path has no cat page\n", 1);
  // -F rewrites a fresh cat page too.
  age("tree/man1/ls.1", 100);
  expect_run(man({.args = {"-F", "ls"}}), "", kFormatting, 0);
}

TEST_F(ManCli, WithoutCompressorCatPagesArePlain) {
  configure("COMPRESS\n");
  const std::string page = formatted(kLsPage, true);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + page, kFormatting, 0);
  EXPECT_EQ(read("cache/cat1/ls.1"), page);
  EXPECT_EQ(mode_of("cache/cat1/ls.1"), 0444u);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1"});
  expect_run(man({.args = {"-w", "ls"}}), cache("cat1/ls.1") + " (<-- " + tree("man1/ls.1") + ")\n",
             "", 0);
}

// A cat page rewritten because it was missing or empty takes the place of its other forms: the
// plain page and the page under another ending with an expander. Other pages' files stay.
TEST_F(ManCli, NewCatPageRemovesOnlyOtherFormsOfTheSamePage) {
  struct Case {
    bool uncompressor_lines;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {true, {"ls.1.bz2", "ls.1.gz.bz2", "ls.1.old", "ls.10.bz2", "ls.1x.bz2", "ls.1~"}},
      // Without uncompressor lines only .bz2 (COMPRESS_EXT) has an expander: .gz stays.
      {false,
       {"ls.1.bz2", "ls.1.gz", "ls.1.gz.bz2", "ls.1.old", "ls.10.bz2", "ls.1x.bz2", "ls.1~"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(cache("cat1"));
    mkdir("cache/cat1");
    std::string conf = read("man.conf");
    if (!c.uncompressor_lines) {
      for (const char* line : {".gz /bin/gzip -c -d\n", ".bz2 /usr/bin/bzip2 -c -d\n"}) {
        conf.insert(conf.find(line), 1, '#');
      }
      write("man.conf", conf);
    }
    write("cache/cat1/ls.1.bz2", "");
    for (const char* other :
         {"ls.1", "ls.1.gz", "ls.1x.bz2", "ls.1.old", "ls.1.gz.bz2", "ls.10.bz2", "ls.1~"})
      write("cache/cat1/" + std::string(other), "other\n");
    expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + formatted(kLsPage, true),
               kFormatting, 0);
    EXPECT_EQ(listing("cache/cat1"), c.left) << c.uncompressor_lines;
    configure("");
  }
}

TEST_F(ManCli, RefreshOfAnOlderCatPageKeepsTheOtherForms) {
  bzip("cache/cat1/ls.1", "old\n");
  age("cache/cat1/ls.1.bz2", 100);
  write("cache/cat1/ls.1", "plain\n");
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + formatted(kLsPage, true),
             kFormatting, 0);
  EXPECT_EQ(listing("cache/cat1"), (std::vector<std::string>{"ls.1", "ls.1.bz2"}));
}

TEST_F(ManCli, PagesThatCannotHaveACatPageGoStraightToThePager) {
  const std::string direct = "[pager]\n" + formatted(kLsPage, true);
  // No cat directory: nothing is created, no message.
  std::filesystem::remove_all(cache("cat1"));
  expect_run(man({.args = {"ls"}, .terminal = true}), direct, "", 0);
  EXPECT_EQ(listing("cache"), std::vector<std::string>{});
  mkdir("cache/cat1");
  // An empty source page: message 50, then formatted straight into the pager, on a terminal or
  // not; no system error that no call set. By path no message.
  write("tree/man1/empty.1", "");
  const std::string no_stat = "Warning: cannot stat file " + tree("man1/empty.1") + "!\n";
  expect_run(man({.args = {"empty"}, .terminal = true}), "[pager]\n" + formatted("", true), no_stat,
             0);
  expect_run(man({.args = {"empty"}}), "[pager]\n" + formatted("", false), no_stat, 0);
  expect_run(man({.args = {"-w", "empty"}}), tree("man1/empty.1\n"), no_stat, 0);
  expect_run(man({.args = {"./man1/empty.1"}, .cwd = tree()}), "[pager]\n" + formatted("", false),
             "", 0);
  // A directory where the cat page would be: left alone.
  mkdir("cache/cat1/ls.1.bz2");
  expect_run(man({.args = {"ls"}, .terminal = true}), direct, "", 0);
  // -F writes cat pages only: it says so and fails.
  expect_run(man({.args = {"-F", "ls"}}), "",
             "Couldn't open " + cache("cat1/ls.1.bz2") + " for writing.\n", 1);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1.bz2/"});
  // A line length outside 66 to 80 on a terminal: no cat page.
  ::rmdir(cache("cat1/ls.1.bz2").c_str());
  expect_run(
      man({.args = {"ls"}, .terminal = true, .env = {"COLUMNS=100"}}),
      "[pager]\n[fmt]\n.ll 9.0i\n.nr LL 9.0i\n.pl 1100i\n" + std::string(kLsPage) + kPageEndLines,
      "", 0);
  // NOCACHE: never, not even with -F.
  configure("NOCACHE\n");
  expect_run(man({.args = {"-F", "ls"}}), "",
             "Couldn't open " + cache("cat1/ls.1.bz2") + " for writing.\n", 1);
  expect_run(man({.args = {"ls"}, .terminal = true}), direct, "", 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

// A link at the cat page path is never followed: the page takes the direct road, and the file
// the link points to keeps its text and mode.
TEST_F(ManCli, LinkAtTheCatPagePathIsLeftAlone) {
  write("victim", "victim text\n", 0644);
  ASSERT_EQ(::symlink(at("victim").c_str(), cache("cat1/ls.1.bz2").c_str()), 0);
  age("tree/man1/ls.1", 100);
  const std::string direct = "[pager]\n" + formatted(kLsPage, true);
  expect_run(man({.args = {"ls"}, .terminal = true}), direct, "", 0);
  expect_run(man({.args = {"-c", "ls"}, .terminal = true}), direct, "", 0);
  expect_run(man({.args = {"-w", "ls"}}), tree("man1/ls.1\n"), "", 0);
  EXPECT_EQ(read("victim"), "victim text\n");
  EXPECT_EQ(mode_of("victim"), 0644u);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1.bz2@"});
  // A dangling link is left alone as well.
  ASSERT_EQ(::unlink(at("victim").c_str()), 0);
  expect_run(man({.args = {"ls"}, .terminal = true}), direct, "", 0);
  EXPECT_FALSE(exists("victim"));
}

struct FailedWriteCase {
  std::string config;
  std::vector<std::string> args;
  std::string out;
  std::string err;  // after the message "Formatting page..."
  int status;
};

// A writing command that fails (in any stage), or leaves a cat page without text, leaves no cat
// page; the page is then shown directly, or with -F counts as failed (or, without text, as not
// shown).
TEST_F(ManCli, FailedOrEmptyCatPageWriteLeavesNoCatPage) {
  stub("emptyfmt", "cat >/dev/null");
  const std::string src = tree("man1/ls.1");
  const std::string direct = "[pager]\n" + formatted(kLsPage, true);
  const std::string fmt = stub_path("fmt");
  const std::string failfmt = stub_path("failfmt");
  auto message14 = [&](const std::string& formatter, const std::string& rest, int status) {
    const std::string p = pipeline(src, true);
    return "Error executing formatting or display command.\nSystem command (cd " + tree() + " && " +
           p.substr(0, p.rfind(fmt)) + formatter + rest + ") exited with status " +
           std::to_string(status) + ".\n";
  };
  const FailedWriteCase cases[] = {
      {"COMPRESS /bin/false\n", {"ls"}, direct, message14(fmt, " | /bin/false", 1), 0},
      {"COMPRESS /bin/false\n", {"-F", "ls"}, "", message14(fmt, " | /bin/false", 1), 1},
      // The formatter fails inside the pipeline: its own status counts, and the direct road
      // would fail the same way.
      {"NROFF " + failfmt + "\n", {"ls"}, "", message14(failfmt, " | /usr/bin/bzip2 -c", 3), 1},
      {"NROFF " + failfmt + "\n",
       {"-F", "ls"},
       "",
       message14(failfmt, " | /usr/bin/bzip2 -c", 3),
       1},
      // Without a compressor CAT writes the file.
      {"NROFF " + failfmt + "\nCOMPRESS\n", {"ls"}, "", message14(failfmt, " | /bin/cat", 3), 1},
      // A pipeline that cannot be cut into stages tells no compressor failure apart: the page
      // is not formatted a second time.
      {"NROFF " + failfmt + " && :\n",
       {"ls"},
       "",
       message14(failfmt + " && :", " | /usr/bin/bzip2 -c", 3),
       1},
      // A formatter that succeeds on nothing: the compressor still writes a few bytes.
      {"NROFF " + stub_path("emptyfmt") + "\n", {"ls"}, "[pager]\n", "", 0},
      {"NROFF " + stub_path("emptyfmt") + "\n", {"-F", "ls"}, "", "No manual entry for ls\n", 1},
  };
  for (const FailedWriteCase& c : cases) {
    configure(c.config);
    // Another form of the page stays when no new cat page replaces it.
    write("cache/cat1/ls.1.gz", "other form\n");
    expect_run(man({.args = c.args, .terminal = true}), c.out, kFormatting + c.err, c.status,
               c.config);
    EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1.gz"}) << c.config;
  }
}

// With MAN_HP_DIREXT the directory's ending names the expander: a cat page whose formatter gave
// nothing is a compressor's few bytes of nothing there too, and is not kept.
TEST_F(ManCli, DirectoryEndingLayoutKeepsOnlyCatPagesWithText) {
  stub("emptyfmt", "cat >/dev/null");
  for (const char* d : {"tree/man1.Z", "cache/cat1.Z"}) mkdir(d);
  sh("printf '.TH X 1\\nx page\\n' | bzip2 -c > '" + tree("man1.Z/x.1") + "'");
  const std::string layout = ".Z /usr/bin/bzip2 -c -d\n";
  struct Case {
    std::string formatter;
    std::string err;
    int status;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {stub_path("emptyfmt"), "No manual entry for x\n", 1, {}},
      {stub_path("fmt"), "", 0, {"x.1"}},
  };
  for (const Case& c : cases) {
    configure("NROFF " + c.formatter + "\n" + layout);
    expect_run(man({.args = {"-F", "x"}, .env = {"MAN_HP_DIREXT=.Z"}}), "", kFormatting + c.err,
               c.status, c.formatter);
    EXPECT_EQ(listing("cache/cat1.Z"), c.left) << c.formatter;
  }
  expect_run(man({.args = {"x"}, .terminal = true, .env = {"MAN_HP_DIREXT=.Z"}}),
             "[pager]\n" + formatted(".TH X 1\nx page\n", true), "", 0);
}

// An interrupt while the cat page is written ends the run with status 1 and leaves no partly
// written cat page.
TEST_F(ManCli, InterruptDuringCatPageWriteRemovesThePartialCatPage) {
  // The formatter writes some text, tells its process group, and waits to be interrupted.
  stub("slowfmt", "echo partial\nawk '{print $5}' /proc/$$/stat > '" + at("pgid.tmp") + "'\nmv '" +
                      at("pgid.tmp") + "' '" + at("pgid") + "'\nexec sleep 600");
  configure("NROFF " + stub_path("slowfmt") + "\nCOMPRESS\n");

  run_result r;
  std::thread runner([&] { r = man({.args = {"-F", "ls"}}); });
  // Wait for the formatter's marker (moved into place whole), with a deadline.
  const bool seen = kit_test::wait_until([&] { return exists("pgid"); }, std::chrono::seconds(20));
  // The run is always waited for (the runner's time limit ends it when no interrupt came).
  if (seen) {
    // The page is written beside the cat page, under a short hidden name of fixed length.
    const auto during = listing("cache/cat1");
    EXPECT_EQ(during.size(), 1u);
    if (during.size() == 1) {
      EXPECT_EQ(during[0].rfind(".man", 0), 0u) << during[0];
      EXPECT_EQ(during[0].size(), 12u) << during[0];
      EXPECT_EQ(read("cache/cat1/" + during[0]), "partial\n");
    }
    const pid_t group = std::stoi(read("pgid"));
    EXPECT_GT(group, 1);
    if (group > 1) {
      EXPECT_EQ(kill(-group, SIGINT), 0);
    }
  }
  runner.join();
  ASSERT_TRUE(seen) << "the formatter did not start";
  expect_run(r, "", kFormatting, 1);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

// A link swapped in at the cat page path while the page is formatted is never written through:
// the page goes into a new file beside it, which then takes the link's place. The expander of
// the compressed source swaps the link in on its call SWAP_AT: the second call comes after the
// cat page was found writable and before the writing command starts, the third is the command's
// own stage.
TEST_F(ManCli, LinkSwappedInDuringTheWriteIsNeverFollowed) {
  write("victim", "victim text\n", 0600);
  stub("swapgz", "n=$(cat '" + at("calls") + "' 2>/dev/null || echo 0); n=$((n + 1)); echo $n > '" +
                     at("calls") + "'\nif [ $n = \"$SWAP_AT\" ]; then ln -sfn '" + at("victim") +
                     "' '" + cache("cat1/gz.1.bz2") + "'; fi\nexec /bin/gzip -c -d \"$@\"");
  std::string conf = read("man.conf");
  const std::string gzip_line = ".gz /bin/gzip -c -d\n";
  conf.replace(conf.find(gzip_line), gzip_line.size(), ".gz " + stub_path("swapgz") + "\n");
  write("man.conf", conf);
  const std::string page = formatted(kGzPage, true);
  struct Case {
    std::string swap_at;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"2", {"gz"}, "[pager]\n" + page},
      {"3", {"gz"}, "[pager]\n" + page},
      {"2", {"-F", "gz"}, ""},
      {"3", {"-F", "gz"}, ""},
  };
  for (const Case& c : cases) {
    const std::string what = c.swap_at + " " + c.args[0];
    ::unlink(at("calls").c_str());
    ::unlink(cache("cat1/gz.1.bz2").c_str());
    expect_run(man({.args = c.args, .terminal = true, .env = {"SWAP_AT=" + c.swap_at}}), c.out,
               kFormatting, 0, what);
    EXPECT_EQ(read("calls"), "3\n") << what;
    EXPECT_EQ(read("victim"), "victim text\n") << what;
    EXPECT_EQ(mode_of("victim"), 0600u) << what;
    EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"gz.1.bz2"}) << what;
    EXPECT_EQ(bunzip("cache/cat1/gz.1.bz2"), page) << what;
    EXPECT_EQ(mode_of("cache/cat1/gz.1.bz2"), 0444u) << what;
  }
}

// A hangup, a termination or an interrupt while a cat page is written ends the run with status 1
// and leaves the cat page as it was: the formatter stand-in writes part of the page, takes a copy
// of what a reader sees at the cat page path, signals man's process group (or man alone) and
// writes the rest. Under every shell.
TEST_F(ManCli, SignalDuringCatPageWriteLeavesTheOldCatPageWhole) {
  stub("sigfmt", "echo first part\ncp '" + cache("cat1/ls.1.bz2") + "' '" + at("seen") +
                     "'\ngroup=$(awk '{print $5}' /proc/$$/stat)\nif [ \"$TARGET\" = group ]; "
                     "then kill -s $SIG 0; else kill -s $SIG $group; fi\necho second part\n"
                     "exec cat");
  configure("NROFF " + stub_path("sigfmt") + "\n");
  bzip("cache/cat1/ls.1", "old page\n");
  age("cache/cat1/ls.1.bz2", 50);
  age("tree/man1/ls.1", 100);
  const std::string old_page = read("cache/cat1/ls.1.bz2");
  struct Case {
    std::string signal;
    std::string target;
    int killed_by = 0;  // the run ends by this signal, as its default action has it
  };
  const Case cases[] = {
      {"HUP", "group"},
      {"TERM", "group"},
      {"INT", "group"},
      // man alone: the command ends normally, the new page is whole, and still not kept.
      {"TERM", "man"},
      {"HUP", "man"},
      // Any other signal whose default ends the run ends it so, the new file removed first.
      {"QUIT", "man", SIGQUIT},
      {"USR1", "man", SIGUSR1},
      {"PIPE", "man", SIGPIPE},
  };
  for (const char* shell : kShells) {
    for (const Case& c : cases) {
      const std::string what = std::string(shell) + " " + c.signal + " " + c.target;
      ::unlink(at("seen").c_str());
      run_result r = man(
          {.args = {"-F", "ls"}, .env = {"SIG=" + c.signal, "TARGET=" + c.target}, .shell = shell});
      // mksh and posh tell of every command that a termination ended, as they always do.
      for (size_t at; (at = r.err.find("Terminated \n")) != std::string::npos;)
        r.err.erase(at, std::strlen("Terminated \n"));
      expect_run(r, "", kFormatting, c.killed_by == 0 ? 1 : -1, what);
      EXPECT_EQ(r.signal, c.killed_by) << what;
      EXPECT_EQ(read("seen"), old_page) << what;
      EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1.bz2"}) << what;
      EXPECT_EQ(read("cache/cat1/ls.1.bz2"), old_page) << what;
    }
  }
  // Without a signal the new page takes the old one's place.
  configure("");
  expect_run(man({.args = {"-F", "ls"}}), "", kFormatting, 0);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), formatted(kLsPage, true));
}

// A hangup, a termination or an interrupt that the caller had ignored (as a script's background
// job has SIGINT) stays ignored while a cat page is written, for man and for the programs it
// runs: the signal sent to the whole process group changes nothing, and the new cat page is
// kept.
TEST_F(ManCli, SignalsTheCallerIgnoredStayIgnoredDuringTheWrite) {
  stub("sigfmt", "echo first part\nkill -s $SIG 0\necho second part\nexec cat");
  configure("NROFF " + stub_path("sigfmt") + "\n");
  for (const char* sig : {"HUP", "TERM", "INT"}) {
    ::unlink(cache("cat1/ls.1.bz2").c_str());
    kit_test::command c = command_for({.args = {"-F", "ls"}, .env = {std::string("SIG=") + sig}});
    c.argv.insert(c.argv.begin(),
                  {kSh, "-c", std::string("trap '' ") + sig + "; exec \"$0\" \"$@\"", c.program});
    c.argv.erase(c.argv.begin() + 4);  // man's own argv[0]: the program path stands for it
    c.program = kSh;
    expect_run(kit_test::run(c), "", kFormatting, 0, sig);
    EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"),
              "first part\nsecond part\n.pl 1100i\n" + std::string(kLsPage) + kPageEndLines)
        << sig;
  }
}

// Started with a standard descriptor closed, man opens the empty device in its place, so the new
// cat page never takes it: with standard input closed the compressed page is still checked
// through its expander and kept.
TEST_F(ManCli, ACatPageIsWrittenWithAStandardDescriptorClosed) {
  for (const bool input : {true, false}) {
    ASSERT_EQ(::unlink(cache("cat1/ls.1.bz2").c_str()) == 0 || errno == ENOENT, true);
    kit_test::command c = command_for({.args = {"-F", "ls"}});
    (input ? c.close_stdin : c.close_stdout) = true;
    const char* what = input ? "standard input closed" : "standard output closed";
    expect_run(kit_test::run(c), "", kFormatting, 0, what);
    EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), formatted(kLsPage, true)) << what;
    EXPECT_EQ(mode_of("cache/cat1/ls.1.bz2"), 0444u) << what;
  }
}

// The content of a new cat page is checked before the signals are held back: an interrupt still
// ends a check that would not end (the stand-in expander, called without a file for the check,
// interrupts its process group and then waits without end).
TEST_F(ManCli, InterruptDuringTheContentCheckEndsTheRun) {
  stub("hangbz",
       "if [ $# = 0 ]; then kill -s INT 0; exec sleep 600; fi\n"
       "exec /usr/bin/bzip2 -c -d \"$@\"");
  std::string conf = read("man.conf");
  const std::string bz2_line = ".bz2 /usr/bin/bzip2 -c -d\n";
  conf.replace(conf.find(bz2_line), bz2_line.size(), ".bz2 " + stub_path("hangbz") + "\n");
  write("man.conf", conf);
  kit_test::command c = command_for({.args = {"-F", "ls"}});
  c.timeout_ms = 10000;
  expect_run(kit_test::run(c), "", kFormatting, 1);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

// A name put in place of the hidden file while the page is formatted (a fifo, a link) is never
// read, followed or renamed: the stand-in compressor writes the page, then moves the hidden file
// away and puts the fifo or the link at its name. The page goes the direct road; with -F the run
// says that the cat page cannot be written.
TEST_F(ManCli, NameSwappedInForTheHiddenFileIsNeverReadOrRenamed) {
  write("victim", "victim text\n", 0600);
  stub("swapzip", "/usr/bin/bzip2 -c\ncd '" + cache("cat1") +
                      "'\nhidden=$(ls -A | grep '^\\.man')\nmv \"$hidden\" ../moved\n"
                      "case $SWAP in fifo) mkfifo \"$hidden\";; link) ln -s '" +
                      at("victim") + "' \"$hidden\";; esac");
  configure("COMPRESS " + stub_path("swapzip") + "\n");
  const std::string direct = "[pager]\n" + formatted(kLsPage, true);
  const std::string no_write = "Couldn't open " + cache("cat1/ls.1.bz2") + " for writing.\n";
  struct Case {
    std::string swap;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"fifo", {"ls"}, direct, kFormatting, 0},
      {"link", {"ls"}, direct, kFormatting, 0},
      {"fifo", {"-F", "ls"}, "", kFormatting + no_write, 1},
      {"link", {"-F", "ls"}, "", kFormatting + no_write, 1},
  };
  for (const Case& c : cases) {
    const std::string what = c.swap + " " + c.args[0];
    std::filesystem::remove_all(cache("cat1"));
    mkdir("cache/cat1");
    kit_test::command cmd =
        command_for({.args = c.args, .terminal = true, .env = {"SWAP=" + c.swap}});
    cmd.timeout_ms = 10000;
    expect_run(kit_test::run(cmd), c.out, c.err, c.status, what);
    const auto left = listing("cache/cat1");
    ASSERT_EQ(left.size(), 1u) << what;
    EXPECT_EQ(left[0].rfind(".man", 0), 0u) << what;
    EXPECT_EQ(left[0].back() == '@', c.swap == "link") << what;
    EXPECT_EQ(read("victim"), "victim text\n") << what;
    EXPECT_EQ(mode_of("victim"), 0600u) << what;
    EXPECT_EQ(bunzip("cache/moved"), formatted(kLsPage, true)) << what;
  }
}

// A cat directory that is a symbolic link is followed only when root or the run's user owns the
// link. One that another user owns counts as no cat directory: nothing is created, renamed or
// removed where it points (here a stand-in for a library directory, reached by a .so line).
TEST_F(ManCli, CatDirectoryLinkIsFollowedOnlyWhenRootOrTheUserOwnsItAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
  const kit_test::user nobody = kit_test::unprivileged_user();
  mkdir("lib");
  write("lib/libz.so.1", "REAL\n");
  write("tree/man1/zz.1", ".so man1/libz.so.1\n");
  write("tree/man1/libz.so.1", kLsPage);
  std::filesystem::remove_all(cache("cat1"));
  symlink(at("lib"), "cache/cat1");
  const std::string cat = cache("cat1/libz.so.1.bz2");
  const std::string direct = "[pager]\n" + formatted(kLsPage, true);
  ASSERT_EQ(::lchown(cache("cat1").c_str(), nobody.uid, nobody.gid), 0);
  for (const std::string compress : {"", "COMPRESS\n"}) {
    configure(compress);
    const std::string plain_cat = compress.empty() ? cat : cache("cat1/libz.so.1");
    expect_run(man({.args = {"-F", "zz"}}), "", "Couldn't open " + plain_cat + " for writing.\n", 1,
               compress);
    expect_run(man({.args = {"zz"}, .terminal = true}), direct, "", 0, compress);
    expect_run(man({.args = {"-c", "zz"}, .terminal = true}), direct, "", 0, compress);
    EXPECT_EQ(listing("lib"), std::vector<std::string>{"libz.so.1"}) << compress;
    EXPECT_EQ(read("lib/libz.so.1"), "REAL\n") << compress;
  }
  // Root's link to another user's link leads nowhere either.
  configure("");
  ASSERT_EQ(::rename(cache("cat1").c_str(), cache("cat1b").c_str()), 0);
  symlink("cat1b", "cache/cat1");
  expect_run(man({.args = {"-F", "zz"}}), "", "Couldn't open " + cat + " for writing.\n", 1);
  EXPECT_EQ(listing("lib"), std::vector<std::string>{"libz.so.1"});
  // A link of root's is the administrator's: the cat page goes where it points.
  mkdir("rootcache");
  ASSERT_EQ(::unlink(cache("cat1").c_str()), 0);
  symlink(at("rootcache"), "cache/cat1");
  expect_run(man({.args = {"-F", "zz"}}), "", kFormatting, 0);
  EXPECT_EQ(bunzip("rootcache/libz.so.1.bz2"), formatted(kLsPage, true));
  // A link of the run's own user is followed too.
  dir.give_to(nobody);
  mkdir("usercache");
  ASSERT_EQ(::chown(at("usercache").c_str(), nobody.uid, nobody.gid), 0);
  ASSERT_EQ(::unlink(cache("cat1").c_str()), 0);
  symlink(at("usercache"), "cache/cat1");
  ASSERT_EQ(::lchown(cache("cat1").c_str(), nobody.uid, nobody.gid), 0);
  expect_run(man({.args = {"-F", "zz"}, .as_user = nobody}), "", kFormatting, 0);
  EXPECT_EQ(bunzip("usercache/libz.so.1.bz2"), formatted(kLsPage, true));
}

// A new cat page's hidden file whose status cannot be had counts as not created: its name is
// removed at once (the preloaded stand-in fails that one fstat), and no hidden file is left.
TEST_F(ManCli, HiddenFileWithoutStatusIsRemovedAtOnce) {
  const std::string no_write = "Couldn't open " + cache("cat1/ls.1.bz2") + " for writing.\n";
  expect_run(man({.args = {"-F", "ls"},
                  .env = {std::string("LD_PRELOAD=") + MAN_STAND_IN_SYSTEM,
                          "ASAN_OPTIONS=verify_asan_link_order=0", "STAND_IN_FSTAT_FAIL=1"}}),
             "", kFormatting + no_write, 1);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

// A cat page is written only where its source is a regular file that everybody may read, reached
// along a path that no other user can change: a source behind another user's link to a root-only
// file (here `secret`, standing for a password file), behind root's own link to it, or itself
// root-only, is formatted straight into the pager and never kept; with -F the run says that the
// cat page cannot be written, and -d says why.
TEST_F(ManCli, SourceThatOthersMayNotReadIsNeverKeptAsACatPageAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
  const kit_test::user nobody = kit_test::unprivileged_user();
  write("secret", "SECRET\n", 0600);
  symlink(at("secret"), "tree/man1/sh.1");
  ASSERT_EQ(::lchown(tree("man1/sh.1").c_str(), nobody.uid, nobody.gid), 0);
  symlink(at("secret"), "tree/man1/rl.1");
  write("tree/man1/priv.1", "SECRET\n", 0600);
  write("tree/man1/inc.1", ".so man1/sh.1\n");
  const std::string direct = "[pager]\n" + formatted("SECRET\n", true);
  struct Case {
    std::string name;
    std::string cat;  // the cat page it would have
    std::string why;  // what -d says
  };
  const Case cases[] = {
      {"sh", "sh.1", tree("man1/sh.1") + " belongs to another user"},
      {"inc", "sh.1", tree("man1/sh.1") + " belongs to another user"},
      {"rl", "rl.1", tree("man1/rl.1") + " is not readable by everybody"},
      {"priv", "priv.1", tree("man1/priv.1") + " is not readable by everybody"},
  };
  for (const Case& c : cases) {
    const std::string no_write =
        "Couldn't open " + cache("cat1/" + c.cat + ".bz2") + " for writing.\n";
    expect_run(man({.args = {c.name}, .terminal = true}), direct, "", 0, c.name);
    expect_run(man({.args = {"-c", c.name}, .terminal = true}), direct, "", 0, c.name);
    expect_run(man({.args = {"-F", c.name}}), "", no_write, 1, c.name);
    const run_result traced = man({.args = {"-d", "-d", c.name}, .terminal = true});
    EXPECT_NE(traced.err.find("no cat page written: " + c.why + "\n" + no_write), std::string::npos)
        << c.name << "\n"
        << traced.err;
    EXPECT_EQ(traced.out, direct) << c.name;
    EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{}) << c.name;
  }
  // A page everybody may read, behind root's link, keeps its cat page.
  symlink(tree("man1/ls.1"), "tree/man1/rls.1");
  expect_run(man({.args = {"-F", "rls"}}), "", kFormatting, 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"rls.1.bz2"});
}

// Between two ordinary users: B (nobody) reads A's tree (here the user daemon's), whose shared
// cat directory everybody may write (sticky), through A's link to B's own private file. No cat
// page is written there, where A could read it; B still sees the page.
TEST_F(ManCli, AnotherOrdinaryUsersTreeKeepsNoCatPageOfOnesOwnAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
  const passwd* daemon = getpwnam("daemon");
  if (daemon == nullptr) GTEST_SKIP() << "no user daemon here";
  const kit_test::user a{daemon->pw_uid, daemon->pw_gid};
  const kit_test::user b = kit_test::unprivileged_user();
  dir.give_to(b);
  for (const char* d : {"a", "a/man1", "a/cat1"}) mkdir(d);
  ASSERT_EQ(::chmod(at("a/cat1").c_str(), 01777), 0);
  write("private", "B's SECRET\n", 0600);
  ASSERT_EQ(::chown(at("private").c_str(), b.uid, b.gid), 0);
  symlink(at("private"), "a/man1/p.1");
  sh("chown -hR " + std::to_string(a.uid) + ":" + std::to_string(a.gid) + " '" + at("a") + "'");
  expect_run(man({.args = {"-M", at("a"), "p"}, .terminal = true, .as_user = b}),
             "[pager]\n" + formatted("B's SECRET\n", true), "", 0);
  expect_run(man({.args = {"-F", "-M", at("a"), "p"}, .as_user = b}), "",
             "Couldn't open " + at("a/cat1/p.1.bz2") + " for writing.\n", 1);
  EXPECT_EQ(listing("a/cat1"), std::vector<std::string>{});
}

// Trees along a path that another user can change keep no cat page: a tree below another user's
// directory, named from the working directory or reached through the working directory itself
// (a relative man directory counts with the directories above the working directory).
TEST_F(ManCli, TreeBelowAnotherUsersDirectoryKeepsNoCatPageAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own directories as another user";
  const kit_test::user nobody = kit_test::unprivileged_user();
  mkdir("u");
  for (const char* d : {"u/tree", "u/tree/man1", "u/tree/cat1"}) mkdir(d);
  write("u/tree/man1/ls.1", kLsPage);
  ASSERT_EQ(::chown(at("u").c_str(), nobody.uid, nobody.gid), 0);
  const std::string direct = "[pager]\n" + formatted(kLsPage, true);
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
  };
  const Case cases[] = {
      {{"-M", at("u/tree")}, ""},
      {{"-M", "u/tree"}, ""},
      {{"-M", "tree"}, at("u")},
  };
  for (const Case& c : cases) {
    const std::string what = c.args[1] + " in " + c.cwd;
    std::vector<std::string> display = c.args;
    display.push_back("ls");
    std::vector<std::string> preformat = display;
    preformat.insert(preformat.begin(), "-F");
    expect_run(man({.args = display, .terminal = true, .cwd = c.cwd}), direct, "", 0, what);
    expect_run(man({.args = preformat, .cwd = c.cwd}), "",
               "Couldn't open " + at("u/tree/cat1/ls.1.bz2") + " for writing.\n", 1, what);
    EXPECT_EQ(listing("u/tree/cat1"), std::vector<std::string>{}) << what;
  }
  // The same tree along root's own directories keeps its cat page, by a relative name too.
  ASSERT_EQ(::chown(at("u").c_str(), 0, 0), 0);
  expect_run(man({.args = {"-F", "-M", "tree", "ls"}, .cwd = at("u")}), "", kFormatting, 0);
  EXPECT_EQ(listing("u/tree/cat1"), std::vector<std::string>{"ls.1.bz2"});
}

// Another user's link to an administrator's tree is never written through: the user's stand-in
// (the expander of the compressed source) points the link at a tree of the user's own on its
// second call, after the cat directory was opened and before the writing command runs, so that
// the shell would format the user's page. Nothing is written into the administrator's cat
// directory; the page goes straight to the pager.
TEST_F(ManCli, AnotherUsersLinkToATreeIsNeverWrittenThroughAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
  const kit_test::user nobody = kit_test::unprivileged_user();
  for (const char* d :
       {"rootman", "rootman/man1", "rootman/cat1", "mine", "mine/man1", "mine/cat1", "u"})
    mkdir(d);
  write("rootman/man1/foo.1", ".TH FOO 1\nadministrator's page\n");
  sh("gzip -n '" + at("rootman/man1/foo.1") + "'");
  write("mine/man1/foo.1", ".TH FOO 1\nuser's page\n");
  sh("gzip -n '" + at("mine/man1/foo.1") + "'");
  sh("chown -R " + std::to_string(nobody.uid) + " '" + at("mine") + "'");
  symlink(at("rootman"), "u/man");
  ASSERT_EQ(::lchown(at("u/man").c_str(), nobody.uid, nobody.gid), 0);
  stub("swapgz", "n=$(cat '" + at("calls") + "' 2>/dev/null || echo 0); n=$((n + 1)); echo $n > '" +
                     at("calls") + "'\nif [ $n = 2 ]; then ln -sfn '" + at("mine") + "' '" +
                     at("u/man") + "'; fi\nexec /bin/gzip -c -d \"$@\"");
  std::string conf = read("man.conf");
  const std::string gzip_line = ".gz /bin/gzip -c -d\n";
  conf.replace(conf.find(gzip_line), gzip_line.size(), ".gz " + stub_path("swapgz") + "\n");
  write("man.conf", conf);
  expect_run(man({.args = {"-M", at("u/man"), "foo"}, .terminal = true}),
             "[pager]\n" + formatted(".TH FOO 1\nuser's page\n", true), "", 0);
  EXPECT_EQ(read("calls"), "3\n");
  EXPECT_EQ(listing("rootman/cat1"), std::vector<std::string>{});
  EXPECT_EQ(listing("mine/cat1"), std::vector<std::string>{});
  // With -F the run says so.
  ::unlink(at("calls").c_str());
  ::unlink(at("u/man").c_str());
  symlink(at("rootman"), "u/man");
  ASSERT_EQ(::lchown(at("u/man").c_str(), nobody.uid, nobody.gid), 0);
  const std::string no_write = "Couldn't open " + at("u/man/cat1/foo.1.bz2") + " for writing.\n";
  expect_run(man({.args = {"-F", "-M", at("u/man"), "foo"}}), "", no_write, 1);
  // -d says why (the stand-in's first call does not swap the link).
  ::unlink(at("calls").c_str());
  const run_result traced = man({.args = {"-d", "-d", "-F", "-M", at("u/man"), "foo"}});
  EXPECT_NE(traced.err.find("no cat page written: " + at("u/man") + " belongs to another user\n" +
                            no_write),
            std::string::npos)
      << traced.err;
  EXPECT_EQ(listing("rootman/cat1"), std::vector<std::string>{});
}

// An administrator's link to a cat directory whose target passes through another user's link
// leads nowhere the run writes: the user's link points at a directory of the user's choosing,
// whose files stay as they were (the cat page is neither created there nor are its other forms
// removed).
TEST_F(ManCli, CatDirectoryLinkThroughAnotherUsersLinkIsNeverWrittenThroughAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
  const kit_test::user nobody = kit_test::unprivileged_user();
  for (const char* d : {"victim", "victim/cat1", "u"}) mkdir(d);
  write("victim/cat1/ls.1", "victim's file\n");
  write("victim/cat1/ls.1.gz", "victim's file\n");
  symlink(at("victim"), "u/cache");
  ASSERT_EQ(::lchown(at("u/cache").c_str(), nobody.uid, nobody.gid), 0);
  std::filesystem::remove_all(cache("cat1"));
  symlink(at("u/cache/cat1"), "cache/cat1");
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + formatted(kLsPage, true), "",
             0);
  expect_run(man({.args = {"-F", "ls"}}), "",
             "Couldn't open " + cache("cat1/ls.1.bz2") + " for writing.\n", 1);
  EXPECT_EQ(listing("victim/cat1"), (std::vector<std::string>{"ls.1", "ls.1.gz"}));
}

// A cat page is opened once and shown from that descriptor: a fifo that the tree's owner puts at
// its name afterwards is never read (the stand-in expander, or CAT, puts it there as it starts,
// then reads what it was given). A fresh cat page on a terminal; in a batch run a cat page
// without source, compressed or plain.
TEST_F(ManCli, FifoPutAtACatPageAfterItWasOpenedIsNeverRead) {
  stub("fifobz", "mkfifo '" + at("fifo") + "' && mv '" + at("fifo") +
                     "' \"$FIFO_AT\"\nexec /usr/bin/bzip2 -c -d \"$@\"");
  stub("fifocat",
       "mkfifo '" + at("fifo") + "' && mv '" + at("fifo") + "' \"$FIFO_AT\"\nexec /bin/cat \"$@\"");
  struct Case {
    std::string cat;  // below the test's directory
    std::string text;
    std::string name;
    bool terminal;
    std::string out;
  };
  const Case cases[] = {
      {"cache/cat1/ls.1.bz2", "fresh cat page\n", "ls", true, "[pager]\nfresh cat page\n"},
      {"cache/cat1/st.1.bz2", "cat page only\n", "st", false, "cat page only\n"},
      {"cache/cat1/pl.1", "plain cat page only\n", "pl", false, "plain cat page only\n"},
  };
  std::string conf = read("man.conf");
  const std::string bz2_line = ".bz2 /usr/bin/bzip2 -c -d\n";
  conf.replace(conf.find(bz2_line), bz2_line.size(), ".bz2 " + stub_path("fifobz") + "\n");
  const std::string cat_line = "CAT /bin/cat\n";
  conf.replace(conf.find(cat_line), cat_line.size(), "CAT " + stub_path("fifocat") + "\n");
  write("man.conf", conf);
  age("tree/man1/ls.1", 100);
  for (const Case& c : cases) {
    const std::string plain = c.cat.substr(0, c.cat.rfind(".bz2"));
    if (plain == c.cat) {
      write(c.cat, c.text);
    } else {
      bzip(plain, c.text);
    }
    kit_test::command cmd =
        command_for({.args = {c.name}, .terminal = c.terminal, .env = {"FIFO_AT=" + at(c.cat)}});
    cmd.timeout_ms = 10000;
    expect_run(kit_test::run(cmd), c.out, "", 0, c.name);
    EXPECT_TRUE(S_ISFIFO(lstat(c.cat).st_mode)) << c.name;
    ::unlink(at(c.cat).c_str());
  }
}

// A cat directory on a full file system with plain cat pages: the write into the file fails (the
// last stage, CAT, reports it), and the page is formatted straight into the pager. The file
// system is a small tmpfs, filled up, in a mount namespace of the run's own.
TEST_F(ManCli, FullCatDirectoryStillShowsThePageAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  kit_test::command probe;
  probe.program = "/usr/bin/unshare";
  probe.argv = {probe.program, "-m", "--propagation", "private", "/bin/true"};
  if (kit_test::run(probe).status != 0) GTEST_SKIP() << "no mount namespace here";
  configure("COMPRESS\n");
  kit_test::command c = command_for({.args = {"ls"}, .terminal = true});
  std::vector<std::string> argv = {"/usr/bin/unshare",
                                   "-m",
                                   "--propagation",
                                   "private",
                                   kSh,
                                   "-c",
                                   "mount -t tmpfs -o size=16k tmpfs '" + cache("cat1") +
                                       "' || exit 99; cat /dev/zero > '" + cache("cat1/fill") +
                                       "' 2>/dev/null; exec \"$@\"",
                                   kSh,
                                   c.program};
  argv.insert(argv.end(), c.argv.begin() + 1, c.argv.end());
  c.argv = argv;
  c.program = argv[0];
  const run_result r = kit_test::run(c);
  if (r.status == 99) GTEST_SKIP() << "no tmpfs in a mount namespace here: " << r.err;
  const std::string src = tree("man1/ls.1");
  const std::string failed_write =
      "Error executing formatting or display command.\nSystem command (cd " + tree() + " && " +
      pipeline(src, true) + " | /bin/cat) exited with status 1.\n";
  EXPECT_EQ(r.out, "[pager]\n" + formatted(kLsPage, true));
  EXPECT_EQ(r.err.substr(0, strlen(kFormatting)), kFormatting);
  // CAT's own complaint comes between.
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), failed_write.size())), failed_write);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

// A cat page name of up to 255 bytes still gets its hidden file: the hidden name is short.
TEST_F(ManCli, CatPageWithALongNameIsWritten) {
  const std::string name(240, 'x');
  write("tree/man1/" + name + ".1", kLsPage);
  expect_run(man({.args = {"-F", name}}), "", kFormatting, 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{name + ".1.bz2"});
}

// A new cat page carries its source's modification time to the nanosecond, and is fresh only
// while its source is not newer, to the nanosecond: a source edited in the same second, or
// replaced by one whose time is older than the time the cat page was written (as a package
// upgrade leaves it), is formatted again.
TEST_F(ManCli, CatPageIsFreshOnlyWhileMadeFromItsSource) {
  auto set_mtime = [&](const std::string& name, time_t sec, long nsec) {
    const timespec t[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, at(name).c_str(), t, 0), 0) << name;
  };
  auto mtime_of = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(at(name).c_str(), &st), 0) << name;
    return st.st_mtim;
  };
  const time_t then = time(nullptr) - 1000;
  set_mtime("tree/man1/ls.1", then, 100);
  expect_run(man({.args = {"-F", "ls"}}), "", kFormatting, 0);
  timespec cat_time = mtime_of("cache/cat1/ls.1.bz2");
  EXPECT_EQ(cat_time.tv_sec, then);
  EXPECT_EQ(cat_time.tv_nsec, 100);
  const std::string page = "[pager]\n" + formatted(kLsPage, true);
  expect_run(man({.args = {"ls"}, .terminal = true}), page, "", 0);

  // Edited within the same second.
  write("tree/man1/ls.1", ".TH LS 1\nedited\n");
  set_mtime("tree/man1/ls.1", then, 200);
  const std::string edited = "[pager]\n" + formatted(".TH LS 1\nedited\n", true);
  expect_run(man({.args = {"ls"}, .terminal = true}), edited, kFormatting, 0);
  expect_run(man({.args = {"ls"}, .terminal = true}), edited, "", 0);
  cat_time = mtime_of("cache/cat1/ls.1.bz2");
  EXPECT_EQ(cat_time.tv_nsec, 200);

  // Replaced by a page whose time lies between the old source's and the cat page's writing.
  write("tree/man1/ls.1", ".TH LS 1\nupgraded\n");
  set_mtime("tree/man1/ls.1", then + 500, 0);
  const std::string upgraded = "[pager]\n" + formatted(".TH LS 1\nupgraded\n", true);
  expect_run(man({.args = {"ls"}, .terminal = true}), upgraded, kFormatting, 0);
  expect_run(man({.args = {"-w", "ls"}}),
             cache("cat1/ls.1.bz2") + " (<-- " + tree("man1/ls.1") + ")\n", "", 0);
}

// A fresh cat page that its expander cannot read is made anew and shown; one that cannot be
// shown otherwise (a failing pager, a cat page without source) fails the name with message 14
// and status 1, and no "No manual entry".
TEST_F(ManCli, CatPageThatCannotBeShownIsRepairedOrFails) {
  age("tree/man1/ls.1", 100);
  write("cache/cat1/ls.1.bz2", "junk\n");
  // The expander reads the cat page as its standard input.
  kit_test::command by_hand;
  by_hand.program = "/usr/bin/bzip2";
  by_hand.argv = {"/usr/bin/bzip2", "-c", "-d"};
  by_hand.stdin_data = "junk\n";
  const run_result expander = kit_test::run(by_hand);
  ASSERT_NE(expander.status, 0);
  auto message14 = [](const std::string& command, int status) {
    return "Error executing formatting or display command.\nSystem command " + command +
           " exited with status " + std::to_string(status) + ".\n";
  };
  const std::string read_cat = "/usr/bin/bzip2 -c -d";
  const std::string page = formatted(kLsPage, true);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n[pager]\n" + page,
             expander.err + message14(read_cat + " | " + stub_path("pager"), expander.status) +
                 kFormatting,
             0);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), page);
  EXPECT_EQ(mode_of("cache/cat1/ls.1.bz2"), 0444u);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + page, "", 0);

  // A pager that fails: the page was found, its display failed.
  expect_run(man({.args = {"-P", "/bin/false", "ls"}, .terminal = true}), "",
             message14(read_cat + " | /bin/false", 1), 1);
  // A cat page without source that cannot be read.
  write("cache/cat1/only.1.bz2", "junk\n");
  expect_run(man({.args = {"only"}}), "", expander.err + message14(read_cat, expander.status), 1);
}

// Every stage of a display pipeline counts, under every shell (dash has no pipefail, yash does
// not wait for every stage, zsh ends the others when the last dies of a signal): a
// failing stage is reported with message 14 and fails the name (not "No manual entry"); a stage
// that a broken pipe ended, because the pager or the reader of man's output quit, has not
// failed.
TEST_F(ManCli, EveryStageOfADisplayCountsButABrokenPipeDoesNot) {
  stub("quitpager", "read line\necho \"[quit] $line\"");
  std::string big = ".TH BIG 1\n";
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + " of a long page\n";
  write("tree/man1/big.1", big);
  bzip("cache/cat1/only.1", "only a cat page\n");
  bzip("cache/cat1/bigcat.1", big);
  const std::string src = tree("man1/ls.1");
  const std::string pager = stub_path("pager");
  auto failed = [&](const std::string& pipeline_text, int status) {
    return "Error executing formatting or display command.\nSystem command (cd " + tree() + " && " +
           pipeline_text + ") exited with status " + std::to_string(status) + ".\n";
  };
  const std::string start = "(echo \".pl 11i\"; /bin/cat '" + src + "')";
  struct Case {
    std::string config;
    std::vector<std::string> args;
    bool reader_gone;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"", {"ls"}, true, "", "", 0},
      {"", {"big"}, true, "", "", 0},
      {"", {"only"}, true, "", "", 0},
      {"", {"-P", stub_path("quitpager"), "big"}, false, "[quit] [fmt]\n", "", 0},
      {"", {"-P", "head -1", "big"}, false, "[fmt]\n", "", 0},
      {"NROFF /bin/false\n",
       {"ls"},
       false,
       "[pager]\n",
       failed(start + " | /bin/false | " + pager, 1),
       1},
      {"TBL /bin/false\n",
       {"ls"},
       false,
       "[pager]\n[fmt]\n",
       failed(start + " | /bin/false | " + stub_path("fmt") + " | " + pager, 1),
       1},
      {"CAT /bin/false\n",
       {"ls"},
       false,
       "[pager]\n[fmt]\n.pl 11i\n",
       failed("(echo \".pl 11i\"; /bin/false '" + src + "') | " + stub_path("fmt") + " | " + pager,
              1),
       1},
      // The pager fails: also when the reader has gone.
      {"",
       {"-P", "/bin/false", "ls"},
       false,
       "",
       failed(pipeline(src, false) + " | /bin/false", 1),
       1},
      {"NROFF " + stub_path("failfmt") + "\n",
       {"ls"},
       true,
       "",
       failed(start + " | " + stub_path("failfmt") + " | " + pager, 3),
       1},
  };
  for (const char* shell : kShells) {
    for (const Case& c : cases) {
      configure(c.config);
      std::string what = std::string(shell) + " " + c.config;
      for (const auto& a : c.args) what += " [" + a + "]";
      expect_run(man({.args = c.args, .shell = shell, .reader_gone = c.reader_gone}), c.out, c.err,
                 c.status, what);
    }
    // Read by `head -1`, which quits after the first line: a page formatted, one from a cat page
    // without source.
    configure("");
    expect_run(man_into_head({.args = {"big"}, .shell = shell}), "[pager]\n", "status 0\n", 0,
               std::string(shell) + " big | head -1");
    expect_run(man_into_head({.args = {"bigcat"}, .shell = shell}), ".TH BIG 1\n", "status 0\n", 0,
               std::string(shell) + " bigcat | head -1");
    // On a terminal: the new cat page shown through a pager that quits after the first line.
    ASSERT_EQ(::unlink(cache("cat1/big.1.bz2").c_str()) == 0 || errno == ENOENT, true);
    expect_run(man({.args = {"-P", "head -1", "big"}, .terminal = true, .shell = shell}), "[fmt]\n",
               kFormatting, 0, std::string(shell) + " terminal -P 'head -1'");
    // A formatter that cannot be started: the shell says why, man reports its status.
    configure("NROFF /nonexistent/nroff\n");
    const run_result r = man({.args = {"ls"}, .shell = shell});
    EXPECT_EQ(r.status, 1) << shell;
    EXPECT_NE(r.err.find(failed(start + " | /nonexistent/nroff | " + pager, 127)),
              std::string::npos)
        << shell << "\n"
        << r.err;
    EXPECT_EQ(r.err.find("No manual entry"), std::string::npos) << shell;
  }
}

// Whatever the user's login shell, a POSIX shell whose pipelines man can read runs the display:
// a shell of another family, one that reads no POSIX syntax and ends with 0, a program that
// refuses logins, and ksh93 (also as ksh) are passed over.
TEST_F(ManCli, EveryLoginShellShowsThePage) {
  stub("fish", "echo 'fish: Unexpected end of string, incomplete job' >&2\nexit 0");
  std::vector<std::string> shells(std::begin(kShells), std::end(kShells));
  shells.insert(shells.end(), {stub_path("fish"), "/usr/sbin/nologin", "/bin/ksh"});
  for (const std::string& shell : shells) {
    ASSERT_EQ(::unlink(cache("cat1/ls.1.bz2").c_str()) == 0 || errno == ENOENT, true);
    expect_run(man({.args = {"ls"}, .shell = shell}), "[pager]\n" + formatted(kLsPage, false), "",
               0, shell);
    expect_run(man({.args = {"ls"}, .terminal = true, .shell = shell}),
               "[pager]\n" + formatted(kLsPage, true), kFormatting, 0, shell);
  }
}

// A shell that did not run the display whole is no success, even when it ends with 0: a POSIX
// shell's name on a program that reads nothing of the command line. The message says so.
TEST_F(ManCli, ADisplayTheShellDidNotRunIsAFailure) {
  stub("posh", "echo 'posh: syntax error' >&2\nexit 0");
  expect_run(man({.args = {"ls"}, .shell = stub_path("posh")}), "",
             "posh: syntax error\nError executing formatting or display command.\nSystem command "
             "(cd " +
                 tree() + " && " + pipeline(tree("man1/ls.1"), false) + " | " + stub_path("pager") +
                 ") was not run whole: the shell ended with status 0 before every stage had "
                 "ended.\n",
             1);
}

// The display's programs get standard input, output and error of man's descriptors, no other:
// the pager lists its own, where the listing program itself holds the lowest free one (3).
TEST_F(ManCli, APagerSeesOnlyTheStandardDescriptors) {
  stub("fdpager", "cat >/dev/null\nexec /bin/ls -1 /proc/self/fd");
  for (const bool terminal : {false, true}) {
    expect_run(man({.args = {"-P", stub_path("fdpager"), "ls"}, .terminal = terminal}),
               "0\n1\n2\n3\n", terminal ? kFormatting : "", 0, terminal ? "terminal" : "pipe");
  }
}

// Started with SIGPIPE ignored (as some job runners leave it), man still lets the expander of a
// page's first-line read end quietly when the read stops after that line.
TEST_F(ManCli, AFirstLineReadEndsQuietlyWhenManIgnoresBrokenPipes) {
  std::string big = ".TH HUGE 1\n";
  for (int i = 0; i < 60000; ++i) big += "line " + std::to_string(i) + " of a long page\n";
  write("tree/man1/huge.1", big);
  sh("gzip -n '" + at("tree/man1/huge.1") + "'");
  kit_test::command c = command_for({.args = {"-w", "huge"}});
  c.argv.insert(c.argv.begin(), {"sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\"", c.program});
  c.argv.erase(c.argv.begin() + 4);  // the "man" of argv[0]: $0 is the program's path
  c.program = "/bin/sh";
  expect_run(kit_test::run(c), tree("man1/huge.1.gz\n"), "", 0);
}

// ---- Other pages: cat pages without source, stray cat pages, HTML pages ---------------------

TEST_F(ManCli, CatPagesWithoutSourceAndStrayCatPages) {
  bzip("cache/cat1/only.1", "only a cat page\n");
  expect_run(man({.args = {"only"}, .terminal = true}), "[pager]\nonly a cat page\n", "", 0);
  // Off a terminal too, through its expander alone: there is no other form of the page.
  expect_run(man({.args = {"only"}}), "only a cat page\n", "", 0);
  expect_run(man({.args = {"only"}, .env = {"COLUMNS=100"}}), "only a cat page\n", "", 0);
  // A tree without a cat directory of its own configured: the cat page beside the sources.
  mkdir("t");
  mkdir("t/cat1");
  write("t/cat1/bar.1", "bar page\n");
  expect_run(man({.args = {"-M", at("t"), "bar"}}), "bar page\n", "", 0);
  expect_run(man({.args = {"-M", at("t"), "-w", "bar"}}), at("t/cat1/bar.1\n"), "", 0);
  expect_run(man({.args = {"-w", "only"}}), cache("cat1/only.1.bz2\n"), "", 0);
  // Stray cat pages beside the sources, with FHS or FSSTND (the cat directory of the MANPATH
  // line keeps every cat page out of /var).
  expect_run(man({.args = {"stray"}}), "", "No manual entry for stray\n", 1);
  for (const char* keyword : {"FHS\n", "FSSTND\n"}) {
    configure(keyword);
    expect_run(man({.args = {"stray"}}), kStrayPage, "", 0, keyword);
    expect_run(man({.args = {"stray"}, .terminal = true}), std::string("[pager]\n") + kStrayPage,
               "", 0, keyword);
    expect_run(man({.args = {"-w", "stray"}}), tree("cat1/stray.1\n"), "", 0, keyword);
    expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + formatted(kLsPage, true),
               kFormatting, 0, keyword);
    EXPECT_TRUE(exists("cache/cat1/ls.1.bz2")) << keyword;
    ::unlink(cache("cat1/ls.1.bz2").c_str());
  }
}

TEST_F(ManCli, HtmlPagesGoThroughTheBrowserOrTheHtmlPager) {
  expect_run(man({.args = {"web"}}), std::string("[htmlpager]\n") + kHtmlPage, "", 0);
  expect_run(man({.args = {"web"}, .terminal = true}), std::string("[browser]\n") + kHtmlPage, "",
             0);
  expect_run(man({.args = {"-w", "web"}}), tree("html1/web.1.html\n"), "", 0);
  // An empty browser or HTML pager is replaced by CAT.
  expect_run(man({.args = {"web"}, .terminal = true, .env = {"BROWSER="}}), kHtmlPage, "", 0);
  expect_run(man({.args = {"web"}, .env = {"HTMLPAGER="}}), kHtmlPage, "", 0);
  expect_run(man({.args = {"-H", "", "web"}, .env = {"HTMLPAGER="}}), kHtmlPage, "", 0);
  // An HTML page hides the source page of the same name in its tree.
  write("tree/man1/web.1", ".TH WEB 1\n");
  expect_run(man({.args = {"web"}}), std::string("[htmlpager]\n") + kHtmlPage, "", 0);
  // Without a BROWSER in the configuration no HTML page is looked up.
  configure("BROWSER\n");
  expect_run(man({.args = {"web"}}), "[pager]\n" + formatted(".TH WEB 1\n", false), "", 0);
}

TEST_F(ManCli, EmptyPagerIsReplacedByCat) {
  expect_run(man({.args = {"ls"}, .env = {"PAGER="}}), formatted(kLsPage, false), "", 0);
  expect_run(man({.args = {"ls"}, .env = {"MANPAGER=", "PAGER=/bin/false"}}),
             formatted(kLsPage, false), "", 0);
  configure("PAGER\nCAT\n");
  expect_run(man({.args = {"ls"}, .terminal = true}), formatted(kLsPage, true), kFormatting, 0);
  expect_run(man({.args = {"ls"}, .terminal = true}), formatted(kLsPage, true), "", 0);
}

// ---- -t, -a, pages given by path ------------------------------------------------------------

TEST_F(ManCli, TroffFormatsToStandardOutputWithoutCatPages) {
  expect_run(man({.args = {"-t", "ls"}, .terminal = true}), std::string("[troff]\n") + kLsPage, "",
             0);
  expect_run(man({.args = {"-t", "ls"}}), std::string("[troff]\n") + kLsPage, "", 0);
  // Only source pages are looked up.
  expect_run(man({.args = {"-t", "web"}}), "", "No manual entry for web\n", 1);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
  configure("TROFF /bin/false\n");
  expect_run(man({.args = {"-t", "ls"}}), "",
             "Error executing formatting or display command.\nSystem command (cd " + tree() +
                 " && /bin/false " + tree("man1/ls.1") + ") exited with status 1.\n",
             1);
}

TEST_F(ManCli, PagesOfEqualContentAreShownOnce) {
  mkdir("other");
  mkdir("other/man1");
  write("other/man1/ls.1", kLsPage);
  const std::string page = "[pager]\n" + formatted(kLsPage, false);
  const std::string both = tree() + ":" + at("other");
  expect_run(man({.args = {"-a", "-M", both, "ls"}}), page,
             "Man page " + at("other/man1/ls.1") + " is identical to " + tree("man1/ls.1") + "\n",
             0);
  // Without -a only the first is shown.
  expect_run(man({.args = {"-M", both, "ls"}}), page, "", 0);
  // The same name twice: the second counts as not shown.
  expect_run(man({.args = {"ls", "ls"}}), page,
             "Man page " + tree("man1/ls.1") + " is identical to " + tree("man1/ls.1") +
                 "\nNo manual entry for ls\n",
             1);
  // Different content is shown.
  write("other/man1/ls.1", ".TH LS 1\nother\n");
  expect_run(man({.args = {"-a", "-M", both, "ls"}}),
             page + "[pager]\n" + formatted(".TH LS 1\nother\n", false), "", 0);
  // -a with -w lists every hit.
  expect_run(man({.args = {"-a", "-w", "-M", both, "ls"}}),
             tree("man1/ls.1\n") + at("other/man1/ls.1\n"), "", 0);
  // With no CMP command every page is shown.
  configure("CMP\n");
  expect_run(man({.args = {"ls", "ls"}}), page + page, "", 0);
}

TEST_F(ManCli, PageFilesGivenByPath) {
  const std::string page = "[pager]\n" + formatted(kLsPage, false);
  expect_run(man({.args = {"./man1/ls.1"}, .cwd = tree()}), page, "", 0);
  expect_run(man({.args = {"-w", "./man1/ls.1"}, .cwd = tree()}), tree("./man1/ls.1\n"), "", 0);
  expect_run(man({.args = {"-w", tree("man1/ls.1")}}), tree("man1/ls.1\n"), "", 0);
  // '\' separates like '/'; a .so page leads to the page it includes.
  expect_run(man({.args = {"-w", "man1\\so.1"}, .cwd = tree()}), tree("man1/ls.1\n"), "", 0);
  expect_run(man({.args = {"man1/so.1"}, .cwd = tree()}), page, "", 0);
  // The formatter runs in the tree above the page's directory.
  write("tree/man1/inc.1", ".TH INC 1\n");
  stub("pwdfmt", "pwd\nexec cat >/dev/null");
  configure("NROFF " + stub_path("pwdfmt") + "\n");
  expect_run(man({.args = {"./man1/inc.1"}, .cwd = tree()}), "[pager]\n" + tree() + "\n", "", 0);
  configure("");
  // A compressed page by path is read through its expander.
  expect_run(man({.args = {"man1/gz.1.gz"}, .cwd = tree()}),
             "[pager]\n" + formatted(kGzPage, false), "", 0);
  // Nothing there, and a name too long for the path buffer.
  expect_run(man({.args = {"./nope.1"}}), "",
             "./nope.1: No such file or directory\nNo manual entry for ./nope.1\n", 1);
  expect_run(man({.args = {"3", "./nope.1"}}), "",
             "./nope.1: No such file or directory\nNo entry for ./nope.1 in section 3 of the "
             "manual\n",
             1);
  // Cat pages are neither read nor written on this road.
  expect_run(man({.args = {tree("man1/ls.1")}, .terminal = true}),
             "[pager]\n" + formatted(kLsPage, true), "", 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

TEST_F(ManCli, OverlongPathNameIsReportedAndNotShown) {
  // Longer than the system takes: the open fails before the name's own length test.
  std::string name = "./";
  while (name.size() < 8190) name += "./";
  name += "x";
  write("x", kLsPage);
  expect_run(man({.args = {name}}), "",
             name + ": File name too long\nNo manual entry for " + name + "\n", 1);
}

// ---- -K: full-text search --------------------------------------------------------------------

TEST_F(ManCli, FullTextSearchAsksForEachPageThatHoldsTheWord) {
  for (const char* t : {"ka", "ka/man1", "kb", "kb/man3"}) mkdir(t);
  write("ka/man1/zebra.1", ".TH ZEBRA 1\na zebra\n");
  write("ka/man1/plain.1", ".TH PLAIN 1\nnothing\n");
  write("kb/man3/stripes.3", ".TH STRIPES 3\nzebra stripes\n");
  sh("gzip -n '" + at("kb/man3/stripes.3") + "'");
  const std::string za = at("ka/man1/zebra.1");
  const std::string zb = at("kb/man3/stripes.3.gz");
  const std::string both = at("ka") + ":" + at("kb");
  const std::string shown_a = "[pager]\n" + formatted(".TH ZEBRA 1\na zebra\n", false);
  const std::string shown_b = "[pager]\n" + formatted(".TH STRIPES 3\nzebra stripes\n", false);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
  };
  const Case cases[] = {
      // plain.1 does not hold the word: the status is 1 whatever was shown.
      {{"-M", both, "zebra"}, "y\nn\n", za + "? [ynq] " + shown_a + zb + "? [ynq] ", 1},
      {{"-M", both, "zebra"}, "n\nJ\n", za + "? [ynq] " + zb + "? [ynq] " + shown_b, 1},
      {{"-M", both, "zebra"}, "", za + "? [ynq] " + zb + "? [ynq] ", 1},
      {{"-M", both, "zebra"}, "q\ny\n", za + "? [ynq] ", 0},
      {{"-M", both, "zebra"}, "X\n", za + "? [ynq] ", 0},
      {{"-M", at("kb"), "zebra"}, "yes\n", zb + "? [ynq] " + shown_b, 0},
      {{"-M", both, "3", "zebra"}, "j\n", zb + "? [ynq] " + shown_b, 0},
      {{"-M", both, "-w", "zebra"}, "", za + "\n" + zb + "\n", 1},
      {{"-M", at("kb"), "-w", "zebra"}, "", zb + "\n", 0},
      {{"-M", at("kb"), "-w", "giraffe"}, "", "", 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-K"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string what = c.input;
    for (const auto& a : c.args) what += " [" + a + "]";
    expect_run(man({.args = args, .input = c.input}), c.out, "", c.status, what);
  }
  // A page chosen at the prompt never reads or writes cat pages, even with -F.
  write("tree/man1/zebra.1", "zebra\n");
  expect_run(man({.args = {"-K", "-F", "-M", tree(), "1", "zebra"}, .input = "y\n"}),
             tree("man1/zebra.1") + "? [ynq] [pager]\n" + formatted("zebra\n", true), "", 1);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

// ---- -k and -f ------------------------------------------------------------------------------

TEST_F(ManCli, KeywordSearchesRunTheConfiguredPrograms) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const std::string failed = "Error executing formatting or display command.\nSystem command '";
  const Case cases[] = {
      {{"-k", "printf"}, "[apropos printf] PAGER=unset\n", "", 0},
      {{"-f", "ls"}, "[whatis ls] PAGER=unset\n", "", 0},
      {{"-k", "two words"}, "[apropos two words] PAGER=unset\n", "", 0},
      // A word beginning with '-' is handed over behind "--", so it is never an option.
      {{"-k", "--", "-x"}, "[apropos -- -x] PAGER=unset\n", "", 0},
      {{"-f", "--", "--version"}, "[whatis -- --version] PAGER=unset\n", "", 0},
      {{"-P", "more", "-k", "x"}, "[apropos x] PAGER=more\n", "", 0},
      {{"-k", "-P", "less", "x"}, "[apropos x] PAGER=less\n", "", 0},
      {{"-k", "none", "x"},
       "[apropos none] PAGER=unset\n[apropos x] PAGER=unset\n",
       failed + stub_path("apropos") + "' 'none' exited with status 1.\n",
       0},
      {{"-k", "x", "none"},
       "[apropos x] PAGER=unset\n[apropos none] PAGER=unset\n",
       failed + stub_path("apropos") + "' 'none' exited with status 1.\n",
       1},
      // A section argument does not change the search; no message 9 or 10.
      {{"-f", "1", "none"},
       "[whatis none] PAGER=unset\n",
       failed + stub_path("whatis") + "' 'none' exited with status 1.\n",
       1},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "] ";
    expect_run(man({.args = c.args}), c.out, c.err, c.status, what);
  }
}

// ---- Hostile names ----------------------------------------------------------------------------

// Page names that hold shell syntax, in a man tree or on the command line: no command is run,
// the page is not shown, and the run fails.
TEST_F(ManCli, HostileNamesRunNothing) {
  const std::vector<std::string> hostile = {
      "dollar$(touch${IFS}pwned)", "tick`touch pwned`",     "semi;touch pwned;",
      "amp&touch pwned&",          "quote'$(touch pwned)'", "nl\ntouch pwned",
  };
  for (const auto& name : hostile) write("tree/man1/" + name + ".1", kLsPage);
  write("tree/man1/sohostile.1", ".so man1/dollar$(touch${IFS}pwned).1\n");
  const std::string refused = not_executing("/unsafe/");
  auto nothing_ran = [&](const std::string& what) {
    EXPECT_FALSE(exists("pwned")) << what;
    EXPECT_FALSE(exists("tree/pwned")) << what;
    EXPECT_FALSE(exists("tree/man1/pwned")) << what;
    EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{}) << what;
  };
  for (const auto& name : hostile) {
    expect_run(man({.args = {name}}), "", refused + "No manual entry for " + name + "\n", 1, name);
    nothing_ran(name);
    // On a terminal the cat page write is refused too, and its empty file removed.
    expect_run(man({.args = {name}, .terminal = true}), "",
               kFormatting + refused + refused + "No manual entry for " + name + "\n", 1, name);
    nothing_ran(name);
    // Given by path.
    const std::string path = "man1/" + name + ".1";
    expect_run(man({.args = {path}, .cwd = tree()}), "",
               refused + "No manual entry for " + path + "\n", 1, name);
    nothing_ran(name);
  }
  expect_run(man({.args = {"sohostile"}}), "", refused + "No manual entry for sohostile\n", 1);
  nothing_ran("sohostile");
  // Search words that could leave their quotes.
  expect_run(man({.args = {"-k", "x';touch pwned;'"}}), "", refused, 1);
  expect_run(man({.args = {"-f", "x\";touch pwned;\""}}), "", refused, 1);
  nothing_ran("-k");
  for (const char* t : {"kt", "kt/man1"}) mkdir(t);
  write("kt/man1/a.1", "x';touch pwned;'\n");
  expect_run(man({.args = {"-K", "-M", at("kt"), "x';touch pwned;'"}}), "", refused, 1);
  nothing_ran("-K");
}

// A man tree whose own directory name holds shell syntax.
TEST_F(ManCli, HostileTreeDirectoryRunsNothing) {
  const std::string evil = "t$(touch pwned)";
  mkdir(evil);
  mkdir(evil + "/man1");
  write(evil + "/man1/ls.1", kLsPage);
  expect_run(man({.args = {"-M", at(evil), "ls"}}), "",
             not_executing("/unsafe/") + "No manual entry for ls\n", 1);
  EXPECT_FALSE(exists("pwned"));
  EXPECT_FALSE(exists(evil + "/pwned"));
}

// ---- manpath and -w without names -------------------------------------------------------------

TEST_F(ManCli, ManpathPrintsTheDirectoryList) {
  mkdir("m2");
  const std::string list = tree() + ";" + at("m2") + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {{}, tree() + "\n", "", 0},
      {{"ls", "printf"}, tree() + "\n", "", 0},
      {{"-M", tree() + ":" + at("m2")}, list, "", 0},
      {{"-M", tree() + ";" + at("m2") + ";" + at("missing")}, list, "", 0},
      // An empty man path stands for the configuration's directories.
      {{"-M", ""}, tree() + "\n", "", 0},
      {{"-V"}, "", "manpath, version 1.6-sorquil-beta-1\n\n", 0},
      {{"-k", "-f"}, "", "manpath: incompatible options -f and -k\n", 1},
      {{"-h"},
       "",
       "manpath, version 1.6-sorquil-beta-1\n\nusage: manpath" + std::string(kUsage).substr(10),
       1},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "] ";
    expect_run(man({.args = c.args, .program = kit_test::bin("manpath"), .argv0 = "manpath"}),
               c.out, c.err, c.status, "manpath " + what);
  }
  // -w without names under the program name man.
  expect_run(man({.args = {"-w"}}), tree() + "\n", "", 0);
  expect_run(man({.args = {"-W", "-M", tree() + ":" + at("m2")}}), list, "", 0);
  // MANPATH from the environment; the configuration's list stands for its empty elements.
  expect_run(man({.args = {"-w"}, .env = {"MANPATH=" + at("m2") + ":"}}),
             at("m2") + ";" + tree() + "\n", "", 0);
  // The second build's manpath link.
  expect_run(man({.args = {}, .program = kit_test::bin("second/manpath"), .argv0 = "manpath"}),
             tree() + "\n", "", 0);
}

// ---- The second build and runs without a configuration file -----------------------------------

TEST_F(ManCli, SecondBuildUsesItsOwnDefaults) {
  write("bare.conf", "MANPATH " + tree() + "\nNOAUTOPATH\n");
  const std::string src = tree("man1/ls.1");
  auto bare = [&](const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> all = {"-C", at("bare.conf")};
    all.insert(all.end(), args.begin(), args.end());
    return man({.args = all, .config = false, .program = kit_test::bin(program)});
  };
  // Its compiled-in commands are drive paths, relative names here: each is refused.
  const std::string trace_options = "Reading config file " + at("bare.conf") +
                                    "\nfound man directory " + tree() +
                                    "\n\nusing /unsafe/ as pager\n\nusing /unsafe/ as "
                                    "browser\n\nusing /unsafe/ to dump HTML pages as text";
  const std::string trace_second = trace_options + trace_manpath() +
                                   "using default preprocessor sequence\nfound tbl(1) directive\n";
  expect_run(bare("second/man", {"-d", "ls"}), "", trace_second + not_executing("/unsafe/"), 0);
  expect_run(bare("second/man", {"-d", "-t", "ls"}), "", trace_second + not_executing("/unsafe/"),
             0);
  expect_run(bare("second/man", {"-d", "-k", "ls"}), "", trace_options + not_executing("/unsafe/"),
             0);
  // The first build's defaults, for comparison.
  expect_run(bare("man", {"-d", "ls"}), "",
             "Reading config file " + at("bare.conf") + "\nfound man directory " + tree() +
                 "\n\nusing /bin/less -is as pager\n\nusing /bin/less -is as browser\n\nusing "
                 "/bin/cat to dump HTML pages as text" +
                 trace_manpath() + "using default preprocessor sequence\nfound tbl(1) directive\n" +
                 not_executing("(cd " + tree() + " && (echo \".pl 11i\"; /bin/cat '" + src +
                               "') | /sorquil/bin/tbl | /sorquil/bin/nroff -Tlatin1 -mandoc -c "
                               "| /bin/less -is)"),
             0);
  // With the test's own configuration the second build runs like the first.
  expect_run(man({.args = {"ls"}, .program = kit_test::bin("second/man")}),
             "[pager]\n" + formatted(kLsPage, false), "", 0);
  expect_run(man({.args = {"ls"}, .terminal = true, .program = kit_test::bin("second/man")}),
             "[pager]\n" + formatted(kLsPage, true), kFormatting, 0);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), formatted(kLsPage, true));
}

TEST_F(ManCli, NoConfigurationFileLeavesTheCompiledInDefaults) {
  for (const char* path :
       {"/etc/man.conf", "/etc/man.config", "/usr/lib/man.conf", "/usr/lib/man.config",
        "/usr/share/misc/man.conf", "/usr/share/misc/man.config"}) {
    if (kit_test::exists(path)) GTEST_SKIP() << path << " exists on this machine";
  }
  // A file at the second build's drive path, taken relative to the working directory, is never
  // read.
  std::filesystem::create_directories(at("D:/jastel/1.0/etc"));
  write("D:/jastel/1.0/etc/man.conf", "NROFF /bin/false\n");
  expect_run(man({.args = {"-w", "-M", tree(), "ls"}, .config = false}), tree("man1/ls.1\n"),
             "Warning: cannot open configuration file /etc/man.conf\n", 0);
  expect_run(man({.args = {"-w", "-M", tree(), "ls"},
                  .config = false,
                  .program = kit_test::bin("second/man")}),
             tree("man1/ls.1\n"),
             "Warning: cannot open configuration file D:/jastel/1.0/etc/man.conf\n", 0);
}

// ---- Hostile trees and failing output -----------------------------------------------------------

// The second build's compiled-in commands are drive paths, relative names here: none is ever
// run, neither below the working directory nor below a man tree's root (where the pipelines run).
TEST_F(ManCli, SecondBuildRunsNoRelativeCompiledInCommand) {
  const std::string ran = at("ran");
  for (const std::string& base : {dir.path(), tree()}) {
    for (const char* program :
         {"d:/Sorquil/bin/apropos", "d:/Sorquil/bin/whatis", "d:/Sorquil/bin/nroff",
          "d:/Sorquil/bin/tbl", "d:/Sorquil/bin/groff", "D:/jastel/1.0/bin/cat",
          "D:/jastel/1.0/bin/less", "D:/jastel/1.0/bin/bzip2"}) {
      const std::string path = base + "/" + program;
      std::filesystem::create_directories(path.substr(0, path.rfind('/')));
      kit_test::write_file(path, "#!/bin/sh\necho \"$0\" >> '" + ran + "'\ncat\n", 0755);
    }
  }
  bzip("tree/man1/bz.1", ".TH BZ 1\n");
  write("bare.conf", "MANPATH " + tree() + "\nNOAUTOPATH\n");
  // Only PAGER left compiled in: the display is refused as a whole.
  write("pager.conf", "MANPATH " + tree() + "\nNOAUTOPATH\nNROFF " + stub_path("fmt") +
                          "\nTBL\nCAT /bin/cat\nCMP\n");
  const std::string refused = not_executing("/unsafe/");
  struct Case {
    std::string conf;
    std::vector<std::string> args;
    std::string err;
    bool terminal = false;
  };
  const Case cases[] = {
      {"bare.conf", {"-k", "printf"}, refused},
      {"bare.conf", {"-f", "ls"}, refused},
      {"bare.conf", {"ls"}, refused + "No manual entry for ls\n"},
      {"bare.conf", {"-t", "ls"}, refused + "No manual entry for ls\n"},
      // The compiled-in expander is refused too: nothing is read from the page.
      {"bare.conf",
       {"bz"},
       "Error reading man page " + tree("man1/bz.1.bz2") + "\nNo manual entry for bz\n"},
      {"pager.conf", {"ls"}, refused + "No manual entry for ls\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-C", at(c.conf)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const std::string& cwd : {dir.path(), tree()}) {
      expect_run(man({.args = args,
                      .terminal = c.terminal,
                      .config = false,
                      .program = kit_test::bin("second/man"),
                      .cwd = cwd}),
                 "", c.err, 1, c.conf + " " + c.args[0] + " in " + cwd);
    }
  }
  EXPECT_FALSE(exists("ran")) << read("ran");
}

// A fifo or a device named like a page is no page: skipped by the lookup (the compressed page
// beside it is found), a failed .so link, and not searched by -K. Nothing waits on it.
TEST_F(ManCli, FifosAndDevicesNamedLikePagesAreNoPages) {
  constexpr char kFzPage[] = ".TH FZ 1\nfz page\n";
  write("tree/man1/fz.1", kFzPage);
  sh("gzip -n '" + at("tree/man1/fz.1") + "'");
  ASSERT_EQ(::mkfifo(tree("man1/fz.1").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", tree("man1/zero.1").c_str()), 0);
  write("tree/man1/sofifo.1", ".so man1/fz.1\n");
  write("tree/man1/sozero.1", ".so man1/zero.1\n");
  const std::string gz = tree("man1/fz.1.gz");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {{"-w", "fz"}, gz + "\n", "", 0},
      {{"fz"}, "[pager]\n" + formatted(kFzPage, false), "", 0},
      {{"-F", "fz"}, "", kFormatting, 0},
      {{"-w", "zero"}, "", "No manual entry for zero\n", 1},
      {{"zero"}, "", "No manual entry for zero\n", 1},
      {{"-F", "zero"}, "", "No manual entry for zero\n", 1},
      {{"sofifo"},
       "",
       "Cannot open man page " + tree("man1/fz.1") + "\nNo manual entry for sofifo\n",
       1},
      {{"sozero"},
       "",
       "Cannot open man page " + tree("man1/zero.1") + "\nNo manual entry for sozero\n",
       1},
      {{tree("man1/fz.1")},
       "",
       "Cannot open man page " + tree("man1/fz.1") + "\nNo manual entry for " + tree("man1/fz.1") +
           "\n",
       1},
  };
  for (const Case& c : cases) {
    kit_test::command cmd = command_for({.args = c.args});
    cmd.timeout_ms = 10000;
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "] ";
    expect_run(kit_test::run(cmd), c.out, c.err, c.status, what);
  }
  EXPECT_EQ(bunzip("cache/cat1/fz.1.bz2"), formatted(kFzPage, true));
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"fz.1.bz2"});

  // -K searches regular files only.
  for (const char* d : {"kt", "kt/man1"}) mkdir(d);
  write("kt/man1/word.1", "fz\n");
  ASSERT_EQ(::mkfifo(at("kt/man1/fifo.1").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", at("kt/man1/zero.1").c_str()), 0);
  kit_test::command cmd = command_for({.args = {"-K", "-w", "-M", at("kt"), "fz"}});
  cmd.timeout_ms = 10000;
  expect_run(kit_test::run(cmd), at("kt/man1/word.1\n"), "", 0, "-K");
}

// -K: the word is always the pattern, also when it begins with '-'.
TEST_F(ManCli, FullTextSearchWordBeginningWithADashIsThePattern) {
  for (const char* d : {"kt", "kt/man1"}) mkdir(d);
  write("kt/man1/color.1", ".TH COLOR 1\nuse --color and -e\n");
  write("kt/man1/plain.1", ".TH PLAIN 1\nnothing\n");
  sh("gzip -n '" + at("kt/man1/plain.1") + "'");
  struct Case {
    std::string word;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"--color", at("kt/man1/color.1\n"), 1},
      {"-e", at("kt/man1/color.1\n"), 1},
      {"--version", "", 1},
      {"-q", "", 1},
  };
  for (const Case& c : cases) {
    kit_test::command cmd = command_for({.args = {"-K", "-w", "-M", at("kt"), "--", c.word}});
    cmd.timeout_ms = 10000;
    expect_run(kit_test::run(cmd), c.out, "", c.status, c.word);
  }
  // Through the expander too.
  kit_test::command cmd = command_for({.args = {"-K", "-w", "-M", at("kt"), "--", "nothing"}});
  expect_run(kit_test::run(cmd), at("kt/man1/plain.1.gz\n"), "", 1, "nothing");
}

// A page path reaches its command as exactly that file: a path the shell would expand into other
// names (braces, '*', '?', a bracket set) is refused; a lone '[' is no pattern and is shown.
TEST_F(ManCli, PagePathsTheShellWouldExpandAreRefused) {
  write("tree/man1/x{a,b}.1", ".TH XAB 1\n");
  write("tree/man1/xa.1", ".TH XA 1\n");
  write("tree/man1/xb.1", ".TH XB 1\n");
  write("tree/cat1/y*.1", "star\n");
  write("tree/cat1/y1.1", "one\n");
  write("tree/man1/q?.1", ".TH Q 1\n");
  write("tree/man1/qq.1", ".TH QQ 1\n");
  write("tree/man1/[.1", ".TH BRACKET 1\nbracket page\n");
  sh("gzip -n '" + at("tree/man1/[.1") + "'");
  const std::string refused = not_executing("/unsafe/");
  expect_run(man({.args = {"-t", "x{a,b}"}}), "", refused + "No manual entry for x{a,b}\n", 1);
  expect_run(man({.args = {"x{a,b}"}}), "", refused + "No manual entry for x{a,b}\n", 1);
  expect_run(man({.args = {"-t", "q[?]"}}), "", refused + "No manual entry for q[?]\n", 1);
  // A cat page is shown from its descriptor: its name never reaches the shell.
  configure("FHS\n");
  expect_run(man({.args = {"y[*]"}}), "star\n", "", 0);
  configure("");
  // A lone '[' stays itself: found and shown, and its cat page written and shown.
  const std::string bracket = ".TH BRACKET 1\nbracket page\n";
  expect_run(man({.args = {"-w", "["}}), tree("man1/[.1.gz\n"), "", 0);
  expect_run(man({.args = {"["}}), "[pager]\n" + formatted(bracket, false), "", 0);
  expect_run(man({.args = {"["}, .terminal = true}), "[pager]\n" + formatted(bracket, true),
             kFormatting, 0);
  EXPECT_EQ(bunzip("cache/cat1/[.1.bz2"), formatted(bracket, true));
  expect_run(man({.args = {"-t", "["}}), "[troff]\n" + bracket, "", 0);
}

// Output that could not be written is a failure: "write error" with the system error, status 1.
TEST_F(ManCli, LostStandardOutputFailsTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::string argv0 = "man";
  };
  const Case cases[] = {
      {{"-w", "ls"}}, {{"-W", "ls"}}, {{"-w"}}, {{"-w", "-a", "ls", "printf"}}, {{}, "manpath"},
  };
  for (const Case& c : cases) {
    kit_test::command cmd =
        command_for({.args = c.args, .program = kit_test::bin(c.argv0), .argv0 = c.argv0});
    cmd.stdout_file = "/dev/full";
    std::string what = c.argv0;
    for (const auto& a : c.args) what += " [" + a + "]";
    expect_run(kit_test::run(cmd), "", c.argv0 + ": write error: No space left on device\n", 1,
               what);
  }
  // A run whose output arrived is not touched.
  expect_run(man({.args = {"-w", "ls"}}), tree("man1/ls.1\n"), "", 0);
}

// A configuration file whose line never ends (a device) is read up to the limit of a line.
TEST_F(ManCli, ConfigurationLineWithoutEndStopsTheReading) {
  kit_test::command cmd =
      command_for({.args = {"-C", "/dev/zero", "-w", "-M", tree(), "ls"}, .config = false});
  cmd.timeout_ms = 10000;
  expect_run(kit_test::run(cmd), tree("man1/ls.1\n"),
             "Line too long in config file\nunable to make sense of the file /dev/zero\n", 0);
}

// The commands man runs get PATH as it was, backslashes included; the man directories derived
// from it use '/'.
TEST_F(ManCli, PathKeepsItsBackslashesForTheCommands) {
  mkdir("my\\tools");
  write("my\\tools/mypager", "#!/bin/sh\necho '[mypager]'\nexec cat\n", 0755);
  const std::string path = "PATH=" + at("my\\tools") + ":/usr/bin:/bin";
  kit_test::command cmd = command_for({.args = {"-M", tree() + ":", "-P", "mypager", "ls"}});
  cmd.env = {path, "SHELL=/bin/bash"};
  expect_run(kit_test::run(cmd), "[mypager]\n" + formatted(kLsPage, false), "", 0);
}

// ---- Permissions, as an unprivileged user -------------------------------------------------------

TEST_F(ManCli, AsUnprivilegedUserCatPagesFollowWhatMayBeWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const kit_test::user nobody = kit_test::unprivileged_user();
  dir.give_to(nobody);
  const std::string direct = "[pager]\n" + formatted(kLsPage, true);
  const man_run as_nobody{.args = {"ls"}, .terminal = true, .as_user = nobody};

  // A cat directory that only root may write: the page goes straight to the pager.
  expect_run(man(as_nobody), direct, "", 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});

  // A stale cat page of root's, read-only, in a directory everybody may write: replaced.
  bzip("cache/cat1/ls.1", "root's old page\n");
  ASSERT_EQ(::chmod(cache("cat1/ls.1.bz2").c_str(), 0444), 0);
  age("cache/cat1/ls.1.bz2", 100);
  ASSERT_EQ(::chmod(cache("cat1").c_str(), 0777), 0);
  expect_run(man(as_nobody), direct, kFormatting, 0);
  struct stat st {};
  ASSERT_EQ(::stat(cache("cat1/ls.1.bz2").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody.uid);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), formatted(kLsPage, true));

  // A source page that user cannot read: not found, and by path the system's error.
  write("tree/man1/secret.1", kLsPage, 0600);
  expect_run(man({.args = {"secret"}, .as_user = nobody}), "", "No manual entry for secret\n", 1);
  expect_run(man({.args = {tree("man1/secret.1")}, .as_user = nobody}), "",
             tree("man1/secret.1") + ": Permission denied\nNo manual entry for " +
                 tree("man1/secret.1") + "\n",
             1);
}

}  // namespace

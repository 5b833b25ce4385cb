// End-to-end tests of the install program: exact standard output, standard error and exit
// status, and the files, modes, owners, times and holes it leaves behind.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/expect_run.h"
#include "testing/runner.h"
#include "testing/wait.h"
#include "testing/work_dir.h"

namespace {

using kit_test::command;
using kit_test::expect_run;
using kit_test::run_result;

const char kUsageHint[] = "Try `install --help' for more information.\n";

struct Options {
  std::vector<std::string> env{};  // added to LC_ALL=C and PATH
  std::string path{"/usr/bin:/bin"};
  bool close_stdout = false;
  bool stdout_reader_gone = false;
  std::optional<kit_test::user> as_user{};
  std::string cwd{};             // empty: the temporary directory
  bool stand_in_system = false;  // preload the stand-in for a stricter system (below)
  int timeout_ms = 20000;
  std::string shell_lines{};  // run by bash before it starts install (traps, limits)
};

// The stand-in preloaded into the program: the refusals and the stop at a known call that
// STAND_IN_* variables ask for (install/tests/stand_in_system.cc). A sanitizer runtime that does
// not come first among the libraries is told that this is meant.
const std::vector<std::string> kStandInEnv = {std::string("LD_PRELOAD=") + INSTALL_STAND_IN_SYSTEM,
                                              "ASAN_OPTIONS=verify_asan_link_order=0"};

// The names left in a directory, sorted.
std::vector<std::string> names_in(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class InstallCli : public kit_test::work_dir_test {
 protected:
  // Runs install with argv[0] "install" in the temporary directory, under LC_ALL=C and without
  // the backup variables unless a test sets them.
  run_result install(const std::vector<std::string>& args, const Options& o = {}) {
    command c;
    c.program = kit_test::bin("install");
    c.argv = {"install"};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.env = {"LC_ALL=C", "PATH=" + o.path};
    c.env.insert(c.env.end(), o.env.begin(), o.env.end());
    c.cwd = o.cwd.empty() ? dir.path() : o.cwd;
    c.close_stdout = o.close_stdout;
    c.stdout_reader_gone = o.stdout_reader_gone;
    c.as_user = o.as_user;
    c.timeout_ms = o.timeout_ms;
    if (o.shell_lines.empty()) {
      if (o.stand_in_system) c.env.insert(c.env.end(), kStandInEnv.begin(), kStandInEnv.end());
      return kit_test::run(c);
    }
    // The stand-in goes into install only, not into the shell that starts it.
    std::string start = o.shell_lines + "\n";
    if (o.stand_in_system) {
      for (const std::string& e : kStandInEnv) start += "export " + e + "\n";
    }
    c.argv.erase(c.argv.begin());
    c.argv.insert(c.argv.begin(),
                  {"bash", "-c", start + "exec -a install \"$0\" \"$@\"", c.program});
    c.program = "/bin/bash";
    return kit_test::run(c);
  }

  // Runs a bash script as root in a private mount namespace, in the temporary directory ($1),
  // with the program's path in $2; it starts the program as `exec -a install "$2" ...`.
  run_result in_mount_namespace(const std::string& script) {
    command c;
    c.program = "/usr/bin/unshare";
    c.argv = {"unshare",
              "-m",
              "--propagation",
              "private",
              "/bin/bash",
              "-c",
              "cd \"$1\" || exit 99\n" + script,
              "bash",
              dir.path(),
              kit_test::bin("install")};
    c.env = {"LC_ALL=C", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    return kit_test::run(c);
  }
  // Runs install with `args` (words split by the shell) under a file-size limit of 1000 blocks,
  // past which a write fails as on a full disk, in the temporary directory.
  run_result install_under_size_limit(const std::string& args,
                                      std::optional<kit_test::user> as_user = {}) {
    command c;
    c.program = "/bin/bash";
    c.argv = {"bash", "-c", "ulimit -f 1000 && exec -a install \"$1\" " + args, "bash",
              kit_test::bin("install")};
    c.env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
    c.cwd = dir.path();
    c.as_user = as_user;
    return kit_test::run(c);
  }
  // A directory on PATH holding a `strip` made of the given shell lines.
  std::string fake_strip(const std::string& body) {
    mkdir("fakebin");
    write("fakebin/strip", "#!/bin/sh\n" + body + "\n", 0755);
    return at("fakebin") + ":/usr/bin:/bin";
  }
};

// ---- The driver's checks, in their order, and the option parser's diagnostics -------------

struct CheckCase {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string err;
};

TEST_F(InstallCli, ChecksAndParserErrorsEndTheRunBeforeAnythingIsInstalled) {
  const std::string hint = kUsageHint;
  const std::string valid =
      "Valid arguments are:\n  - `none', `off'\n  - `simple', `never'\n  - `existing', `nil'\n"
      "  - `numbered', `t'\n";
  const CheckCase cases[] = {
      {{}, {}, "install: missing file operand\n" + hint},
      {{"a"}, {}, "install: missing destination file operand after `a'\n" + hint},
      {{"-d"}, {}, "install: missing file operand\n" + hint},
      {{"-t", "dir"}, {}, "install: missing file operand\n" + hint},
      {{"-d", "-s", "new"},
       {},
       "install: the strip option may not be used when installing a directory\n"},
      {{"-d", "-s"}, {}, "install: the strip option may not be used when installing a directory\n"},
      {{"-d", "-t", "dir", "new"},
       {},
       "install: target directory not allowed when installing a directory\n"},
      {{"-t", "dir", "-t", "dir", "a"}, {}, "install: multiple target directories specified\n"},
      {{"-t", "absent", "a"}, {}, "install: accessing `absent': No such file or directory\n"},
      {{"-t", "a", "b"}, {}, "install: target `a' is not a directory\n"},
      {{"-T", "-t", "dir", "a", "b"},
       {},
       "install: Cannot combine --target-directory (-t) and --no-target-directory (-T)\n"},
      {{"-T", "a", "b", "c"}, {}, "install: extra operand `c'\n" + hint},
      {{"-d", "-T", "a", "b", "c"}, {}, "install: extra operand `c'\n" + hint},
      {{"a", "b", "c"}, {}, "install: target `c' is not a directory\n"},
      {{"a", "new/"}, {}, "install: target `new/' is not a directory: No such file or directory\n"},
      {{"a", "b", "new"}, {}, "install: target `new' is not a directory\n"},
      {{"-m", "bad", "a"}, {}, "install: missing destination file operand after `a'\n" + hint},
      {{"-m", "bad", "a", "new"}, {}, "install: invalid mode `bad'\n"},
      {{"-m", "u+x,", "a", "new"}, {}, "install: invalid mode `u+x,'\n"},
      {{"-o", "65536", "a", "new"}, {}, "install: invalid user `65536'\n"},
      {{"-o", "-1", "a", "new"}, {}, "install: invalid user `-1'\n"},
      {{"-o", "12abc", "a", "new"}, {}, "install: invalid user `12abc'\n"},
      {{"-o", "", "a", "new"}, {}, "install: invalid user `'\n"},
      {{"-g", "4294967295", "a", "new"}, {}, "install: invalid group `4294967295'\n"},
      {{"--group=no such group", "a", "new"}, {}, "install: invalid group `no such group'\n"},
      {{"--backup=foo", "a", "new"},
       {},
       "install: invalid argument `foo' for `backup type'\n" + valid + hint},
      {{"--backup=NONE", "a", "new"},
       {},
       "install: invalid argument `NONE' for `backup type'\n" + valid + hint},
      {{"--backup=n", "a", "new"},
       {},
       "install: ambiguous argument `n' for `backup type'\n" + valid + hint},
      {{"-b", "a", "new"},
       {"VERSION_CONTROL=foo"},
       "install: invalid argument `foo' for `$VERSION_CONTROL'\n" + valid + hint},
      {{"--backup=", "a", "new"},
       {"VERSION_CONTROL=n"},
       "install: ambiguous argument `n' for `$VERSION_CONTROL'\n" + valid + hint},
      {{"--s", "a", "new"}, {}, "install: option `--s' is ambiguous\n" + hint},
      {{"--ver", "a", "new"}, {}, "install: option `--ver' is ambiguous\n" + hint},
      {{"--help=x"}, {}, "install: option `--help' doesn't allow an argument\n" + hint},
      {{"a", "new", "--mode"}, {}, "install: option `--mode' requires an argument\n" + hint},
      {{"--bogus", "--help"}, {}, "install: unrecognized option `--bogus'\n" + hint},
      {{"-X", "a", "new"}, {}, "install: invalid option -- X\n" + hint},
      {{"-X", "a", "new"}, {"POSIXLY_CORRECT=1"}, "install: illegal option -- X\n" + hint},
      {{"a", "new", "-m"}, {}, "install: option requires an argument -- m\n" + hint},
  };
  write("a", "A");
  write("b", "B");
  write("c", "C");
  mkdir("dir");
  const std::vector<std::string> before = listing();
  for (const CheckCase& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "] ";
    expect_run(install(c.args, {.env = c.env}), "", c.err, 1, what);
    EXPECT_EQ(listing(), before) << what;
  }
}

TEST_F(InstallCli, OperandsAfterPosixlyCorrectOperandAreNotOptions) {
  write("a", "A");
  // The first operand ends the options, so "-m" is a third operand, and not a directory.
  expect_run(install({"a", "x", "-m"}, {.env = {"POSIXLY_CORRECT=1"}}), "",
             "install: target `-m' is not a directory\n", 1, "posix");
  // Without it the operands move behind the options, and -c does nothing.
  expect_run(install({"a", "-c", "x"}), "", "", 0, "permuted");
  EXPECT_EQ(read("x"), "A");
}

// ---- Help and version ------------------------------------------------------------------------

TEST_F(InstallCli, HelpAndVersionActWhenParsedAndIgnoreTheRest) {
  run_result help = install({"a", "--help", "--bogus"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out,
            "Usage: install [OPTION]... [-T] SOURCE DEST\n"
            "  or:  install [OPTION]... SOURCE... DIRECTORY\n"
            "  or:  install [OPTION]... -t DIRECTORY SOURCE...\n"
            "  or:  install [OPTION]... -d DIRECTORY...\n"
            "In the first three forms, copy SOURCE to DEST or multiple SOURCE(s) to\n"
            "the existing DIRECTORY, while setting permission modes and owner/group.\n"
            "In the 4th form, create all components of the given DIRECTORY(ies).\n"
            "\n"
            "Mandatory arguments to long options are mandatory for short options too.\n"
            "      --backup[=CONTROL] make a backup of each existing destination file\n"
            "  -b                  like --backup but does not accept an argument\n"
            "  -c                  (ignored)\n"
            "  -d, --directory     treat all arguments as directory names; create all\n"
            "\t\t\tcomponents of the specified directories\n"
            "  -D                  create all leading components of DEST except the last,\n"
            "\t\t\tthen copy SOURCE to DEST\n"
            "  -g, --group=GROUP   set group ownership, instead of process' current group\n"
            "  -m, --mode=MODE     set permission mode (as in chmod), instead of rwxr-xr-x\n"
            "  -o, --owner=OWNER   set ownership (super-user only)\n"
            "  -p, --preserve-timestamps   apply access/modification times of SOURCE files\n"
            "\t\t\tto corresponding destination files\n"
            "  -s, --strip         strip symbol tables\n"
            "  -S, --suffix=SUFFIX override the usual backup suffix\n"
            "  -t, --target-directory=DIRECTORY  copy all SOURCE arguments into DIRECTORY\n"
            "  -T, --no-target-directory  treat DEST as a normal file\n"
            "  -v, --verbose       print the name of each directory as it is created\n"
            "      --help     display this help and exit\n"
            "      --version  output version information and exit\n"
            "\n"
            "The backup suffix is `~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
            "The version control method may be selected via the --backup option or through\n"
            "the VERSION_CONTROL environment variable.  Here are the values:\n"
            "\n"
            "  none, off       never make backups (even if --backup is given)\n"
            "  numbered, t     make numbered backups\n"
            "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
            "  simple, never   always make simple backups\n"
            "\n"
            "Report bugs to <zelm-morlant-bugs@example.org>.\n");

  const std::string version =
      "install (Zelm Morlant) 5.97\n"
      "Copyright (C) 2006 The Zelm Morlant developers\n"
      "Copies of this program may be redistributed under the terms of the MIT License\n"
      "<https://opensource.org/license/mit>.\n"
      "It comes with no warranty, to the extent permitted by law.\n"
      "\n"
      "Written by The Zelm Morlant developers.\n";
  expect_run(install({"--vers", "-X"}), version, "", 0, "--vers");
  // A program name other than install shows in the usage lines and messages, not the version.
  command c{
      .program = kit_test::bin("install"), .argv = {"./inst", "--version"}, .env = {"LC_ALL=C"}};
  EXPECT_EQ(kit_test::run(c).out, version);
  c.argv = {"./inst"};
  EXPECT_EQ(kit_test::run(c).err,
            "./inst: missing file operand\nTry `./inst --help' for more information.\n");
}

// ---- Installing files ------------------------------------------------------------------------

TEST_F(InstallCli, InstallsWithModeAndKeepsFileTypesApart) {
  write("a", "data of a", 0600);
  mkdir("dir");
  expect_run(install({"a", "x"}), "", "", 0, "plain");
  EXPECT_EQ(read("x"), "data of a");
  EXPECT_EQ(mode_of("x"), 0755u);

  struct ModeCase {
    const char* mode;
    mode_t result;
  } modes[] = {{"u+x", 0100}, {"0644", 0644}, {"4755", 04755}, {"a=rx,u+w", 0755}, {"0", 0}};
  for (const ModeCase& m : modes) {
    expect_run(install({"-m", m.mode, "a", "x"}), "", "", 0, m.mode);
    EXPECT_EQ(mode_of("x"), m.result) << m.mode;
  }

  // The SOURCE... DIRECTORY form, with a last component that carries a slash.
  expect_run(install({"a", "x", "dir/"}), "", "", 0, "into dir");
  EXPECT_EQ(read("dir/a"), "data of a");
  EXPECT_EQ(read("dir/x"), "data of a");

  // A device is read as a byte stream into a regular file.
  expect_run(install({"/dev/null", "null"}), "", "", 0, "device");
  EXPECT_TRUE(S_ISREG(lstat("null").st_mode));
  EXPECT_EQ(lstat("null").st_size, 0);

  expect_run(install({"dir", "y"}), "", "install: omitting directory `dir'\n", 1, "dir source");
  expect_run(install({"nosuch", "y"}), "",
             "install: cannot stat `nosuch': No such file or directory\n", 1, "no source");
  expect_run(install({"-p", "nosuch", "y"}), "",
             "install: cannot stat `nosuch': No such file or directory\n", 1, "-p no source");
  EXPECT_FALSE(exists("y"));
}

TEST_F(InstallCli, OneFailingOperandLetsTheOthersFollow) {
  write("a", "A");
  write("c", "C");
  mkdir("dir");
  expect_run(install({"-v", "-t", "dir", "a", "b", "c"}), "`a' -> `dir/a'\n`c' -> `dir/c'\n",
             "install: cannot stat `b': No such file or directory\n", 1, "-t");
  EXPECT_EQ(read("dir/a"), "A");
  EXPECT_EQ(read("dir/c"), "C");
  // -D plays no part with a target directory.
  expect_run(install({"-D", "-t", "dir", "a"}), "", "", 0, "-D -t");
}

TEST_F(InstallCli, SparseSourceKeepsItsHoles) {
  const off_t size = 8 << 20;
  std::string path = at("sparse");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "middle", 6, 1 << 20), 6);
  ASSERT_EQ(ftruncate(fd, size), 0);
  ::close(fd);
  ASSERT_LT(lstat("sparse").st_blocks * 512, size / 2) << "the file system keeps no holes";

  expect_run(install({"sparse", "copy"}), "", "", 0, "sparse");
  struct stat copy = lstat("copy");
  EXPECT_EQ(copy.st_size, size);
  EXPECT_LE(copy.st_blocks, lstat("sparse").st_blocks + 64);
  EXPECT_EQ(read("copy"), read("sparse"));
}

// ---- Refusals --------------------------------------------------------------------------------

struct RefusalCase {
  std::vector<std::string> args;
  std::string err;
  std::vector<std::string> env = {};
};

TEST_F(InstallCli, RefusalsLeaveEveryFileAsItWas) {
  write("a", "A");
  write("x", "old x");
  write("f~", "source f~");
  write("f", "old f");
  write("x.bak", "source x.bak");
  mkdir("dir");
  mkdir("dir/a");
  mkdir("d1");
  symlink("x", "to_x");
  // Symbolic links DEST whose backup name is the file they point to, at once or through another
  // link.
  write("p~", "precious p~");
  symlink("p~", "p");
  write("q~", "precious q~");
  symlink("q~", "r");
  symlink("r", "q");
  // Files with a second hard link elsewhere, named with and without a last dot.
  write("hl", "IMPORTANT");
  ASSERT_EQ(::link(at("hl").c_str(), at("hl_keep").c_str()), 0);
  mkdir("dl");
  write("dl/y", "D");
  ASSERT_EQ(::link(at("dl/y").c_str(), at("dl_keep").c_str()), 0);
  const RefusalCase cases[] = {
      {{"hl", "hl."}, "install: `hl' and `hl.' are the same file\n"},
      {{"-b", "hl", "hl."}, "install: `hl' and `hl.' are the same file\n"},
      {{"dl./y", "dl/y."}, "install: `dl./y' and `dl/y.' are the same file\n"},
      {{"a", "a"}, "install: `a' and `a' are the same file\n"},
      {{"-b", "a", "./a"}, "install: `a' and `./a' are the same file\n"},
      {{"to_x", "x"}, "install: `to_x' and `x' are the same file\n"},
      {{"-b", "to_x", "x"}, "install: `to_x' and `x' are the same file\n"},
      {{"-t", "dir", "a"}, "install: cannot overwrite directory `dir/a' with non-directory\n"},
      {{"-T", "a", "d1"}, "install: cannot overwrite directory `d1' with non-directory\n"},
      {{"-S", ".bak", "x.bak", "x"},
       "install: backing up `x' would destroy source;  `x.bak' not copied\n"},
      // The backup name is the source under another spelling.
      {{"-b", "./f~", "f"}, "install: backing up `f' would destroy source;  `./f~' not copied\n"},
      // An empty suffix names DEST itself.
      {{"-S", "", "a", "x"}, "install: cannot backup `x': Invalid argument\n"},
      // So does a name the runtime stores as DEST (a last dot is dropped).
      {{"-S", ".", "a", "x"}, "install: cannot backup `x': Invalid argument\n"},
      {{"-b", "a", "x"},
       "install: cannot backup `x': Invalid argument\n",
       {"SIMPLE_BACKUP_SUFFIX="}},
      {{"-b", "a", "p"}, "install: backing up `p' would destroy `p~';  `a' not copied\n"},
      {{"-b", "a", "q"}, "install: backing up `q' would destroy `q~';  `a' not copied\n"},
  };
  const std::vector<std::string> before = listing();
  for (const RefusalCase& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "] ";
    expect_run(install(c.args, {.env = c.env}), "", c.err, 1, what);
    EXPECT_EQ(listing(), before) << what;
  }
  EXPECT_EQ(read("x"), "old x");
  EXPECT_EQ(read("f"), "old f");
  EXPECT_EQ(read("f~"), "source f~");
  EXPECT_EQ(read("x.bak"), "source x.bak");
  EXPECT_EQ(read("p~"), "precious p~");
  EXPECT_EQ(read("q~"), "precious q~");
  EXPECT_EQ(read("hl"), "IMPORTANT");
  EXPECT_EQ(lstat("hl").st_nlink, 2u);
  EXPECT_EQ(read("dl/y"), "D");
  EXPECT_EQ(lstat("dl/y").st_nlink, 2u);
}

TEST_F(InstallCli, JustCreatedFilesAreNotOverwrittenInOneRun) {
  mkdir("d1");
  mkdir("d2");
  mkdir("dir");
  write("d1/a", "first");
  write("d2/a", "second");
  const char refusal[] = "install: will not overwrite just-created `dir/a' with `d2/a'\n";
  expect_run(install({"-t", "dir", "d1/a", "d2/a"}), "", refusal, 1, "-t");
  EXPECT_EQ(read("dir/a"), "first");
  // The SOURCE... DIRECTORY form keeps the same table.
  ASSERT_EQ(::unlink(at("dir/a").c_str()), 0);
  expect_run(install({"d1/a", "d2/a", "dir"}), "", refusal, 1, "last operand");
  EXPECT_EQ(read("dir/a"), "first");
  // The same source twice.
  expect_run(install({"-t", "dir", "d2/a", "d2/a"}), "",
             "install: will not overwrite just-created `dir/a' with `d2/a'\n", 1, "twice");
  // Simple and existing backups are refused too; numbered ones replace the first copy.
  for (const char* control : {"--backup=simple", "--backup=existing"}) {
    expect_run(install({control, "-t", "dir", "d1/a", "d2/a"}), "", refusal, 1, control);
    EXPECT_EQ(read("dir/a"), "first") << control;
  }
  ASSERT_EQ(::unlink(at("dir/a~").c_str()), 0);
  expect_run(install({"--backup=numbered", "-v", "-t", "dir", "d1/a", "d2/a"}),
             "`d1/a' -> `dir/a' (backup: `dir/a.~1~')\n`d2/a' -> `dir/a' (backup: `dir/a.~2~')\n",
             "", 0, "numbered");
  EXPECT_EQ(read("dir/a"), "second");
  EXPECT_EQ(read("dir/a.~2~"), "first");
  EXPECT_EQ(read("dir/a.~1~"), "first");

  // Nor is a file made earlier in the run overwritten as the backup of a later one.
  mkdir("x");
  mkdir("y");
  mkdir("d");
  write("x/a~", "want");
  write("y/a", "new");
  write("d/a", "old");
  for (const char* control : {"--backup=simple", "--backup=existing"}) {
    std::filesystem::remove(at("d/a~"));
    expect_run(install({control, "-t", "d", "x/a~", "y/a"}), "",
               "install: will not overwrite just-created `d/a~' with `d/a'\n", 1, control);
    EXPECT_EQ(read("d/a~"), "want") << control;
    EXPECT_EQ(read("d/a"), "old") << control;
  }
}

// ---- Backups ---------------------------------------------------------------------------------

struct BackupCase {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<std::string> existing;  // made before the run, besides x
  std::string backup;                 // the name the old x gets
};

TEST_F(InstallCli, BackupNamesFollowTheControlValue) {
  const BackupCase cases[] = {
      {{"-b"}, {}, {}, "x~"},
      {{"--backup"}, {"VERSION_CONTROL=numbered"}, {}, "x.~1~"},
      {{"--backup=simple"}, {"VERSION_CONTROL=numbered"}, {}, "x~"},
      {{"--backup=numbered", "-b"}, {}, {"x.~9~", "x.~10~"}, "x.~11~"},
      {{"--backup=t"}, {}, {"x.~99~"}, "x.~100~"},
      {{"--backup=nil"}, {}, {}, "x~"},
      {{"--backup=ex"}, {}, {"x.~4~"}, "x.~5~"},
      {{"-S", ".bak"}, {}, {}, "x.bak"},
      {{"-S", ".bak"}, {}, {"x.~4~"}, "x.~5~"},
      {{"-b"}, {"SIMPLE_BACKUP_SUFFIX=.old"}, {}, "x.old"},
      {{"-S", ".new", "-b"}, {"SIMPLE_BACKUP_SUFFIX=.old"}, {}, "x.new"},
      {{"--backup=none"}, {}, {}, ""},
      {{"--backup=off", "-S", ".bak"}, {}, {}, ""},
  };
  write("a", "new data");
  for (const BackupCase& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "] ";
    std::filesystem::remove_all(at("w"));
    mkdir("w");
    write("w/x", "old data");
    for (const auto& name : c.existing) write("w/" + name, "older");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-v", "a", "w/x"});
    std::string out = "`a' -> `w/x'";
    if (!c.backup.empty()) out += " (backup: `w/" + c.backup + "')";
    expect_run(install(args, {.env = c.env}), out + "\n", "", 0, what);
    EXPECT_EQ(read("w/x"), "new data") << what;
    if (!c.backup.empty()) {
      EXPECT_EQ(read("w/" + c.backup), "old data") << what;
    }
    size_t count = std::distance(std::filesystem::directory_iterator(at("w")),
                                 std::filesystem::directory_iterator());
    EXPECT_EQ(count, 1 + c.existing.size() + (c.backup.empty() ? 0 : 1)) << what;
  }
}

// A numbered backup never replaces a file: a number taken after it was chosen (by the stand-in,
// right after SOURCE is opened) gives way to the next, whether the rename is told not to replace,
// or a hard link and a removal stand in for it (renameat2's flag refused), or the name is looked
// at before a plain rename (hard links refused too); and a name cut to the 255-byte limit that
// is taken refuses the operand, DEST left as it was. Simple backups keep replacing their one
// name.
TEST_F(InstallCli, NumberedBackupsNeverReplaceAFile) {
  const std::string n253(253, 'n'), n255(255, 'm'), cut253 = n253 + "~",
                                                    cut255 = std::string(254, 'm') + "~";
  // The stand-in moves `planted` onto the name that a case's STAND_IN_ONTO gives.
  const std::vector<std::string> race = {"STAND_IN_AFTER=open", "STAND_IN_NAME=../a",
                                         "STAND_IN_MOVE=planted"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string dest;                                         // holds "old" before the run
    std::vector<std::pair<std::string, std::string>> before;  // other files: name, data
    std::vector<std::string> env;                             // the stand-in's swap, if any
    std::string err;
    std::vector<std::pair<std::string, std::string>> after;  // name, data
  } cases[] = {
      {"cut name free", {"--backup=numbered"}, n253, {}, {}, "", {{n253, "new"}, {cut253, "old"}}},
      {"cut name taken",
       {"--backup=numbered"},
       n253,
       {{cut253, "older"}},
       {},
       "install: cannot backup `" + n253 + "': File exists\n",
       {{n253, "old"}, {cut253, "older"}}},
      {"cut name of another file",
       {"--backup=numbered"},
       n255,
       {{cut255, "other"}},
       {},
       "install: cannot backup `" + n255 + "': File exists\n",
       {{n255, "old"}, {cut255, "other"}}},
      {"trailing dot",
       {"--backup=numbered"},
       n255 + ".",
       {{cut255, "other"}},
       {},
       "install: cannot backup `" + n255 + ".': File exists\n",
       {{n255, "old"}, {cut255, "other"}}},
      {"number taken since",
       {"--backup=numbered"},
       "x",
       {{"planted", "planted"}},
       {"STAND_IN_ONTO=x.~1~"},
       "",
       {{"x", "new"}, {"x.~1~", "planted"}, {"x.~2~", "old"}}},
      {"number taken since, link and unlink",
       {"--backup=numbered"},
       "x",
       {{"planted", "planted"}},
       {"STAND_IN_ONTO=x.~1~", "STAND_IN_NO_RENAMEAT2=1"},
       "",
       {{"x", "new"}, {"x.~1~", "planted"}, {"x.~2~", "old"}}},
      {"number taken since, no hard links",
       {"--backup=numbered"},
       "x",
       {{"planted", "planted"}},
       {"STAND_IN_ONTO=x.~1~", "STAND_IN_NO_RENAMEAT2=1", "STAND_IN_NO_LINK=1"},
       "",
       {{"x", "new"}, {"x.~1~", "planted"}, {"x.~2~", "old"}}},
      {"no hard links",
       {"--backup=numbered"},
       "x",
       {},
       {"STAND_IN_NO_RENAMEAT2=1", "STAND_IN_NO_LINK=1"},
       "",
       {{"x", "new"}, {"x.~1~", "old"}}},
      {"cut name taken since",
       {"--backup=numbered"},
       n253,
       {{"planted", "planted"}},
       {"STAND_IN_ONTO=" + cut253},
       "install: cannot backup `" + n253 + "': File exists\n",
       {{n253, "old"}, {cut253, "planted"}}},
      {"simple", {"-b"}, n255, {{cut255, "other"}}, {}, "", {{n255, "new"}, {cut255, "old"}}},
  };
  write("a", "new");
  for (const Case& c : cases) {
    std::filesystem::remove_all(at("w"));
    mkdir("w");
    // A trailing dot is not part of the name the file is stored under.
    write("w/" + c.dest.substr(0, c.dest.find_last_not_of('.') + 1), "old");
    for (const auto& [name, data] : c.before) write("w/" + name, data);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"../a", c.dest});
    std::vector<std::string> env = c.env;
    if (!env.empty()) env.insert(env.end(), race.begin(), race.end());
    run_result r = install(
        args, {.env = env, .cwd = at("w"), .stand_in_system = !env.empty(), .timeout_ms = 10000});
    expect_run(r, "", c.err, c.err.empty() ? 0 : 1, c.what);
    for (const auto& [name, data] : c.after) EXPECT_EQ(read("w/" + name), data) << c.what;
    size_t count = std::distance(std::filesystem::directory_iterator(at("w")),
                                 std::filesystem::directory_iterator());
    EXPECT_EQ(count, c.after.size()) << c.what;
  }
}

// The destination sits on a tmpfs of a few KiB, mounted in a private mount namespace, so the
// data copy runs out of room after the old file was moved to its backup name.
TEST_F(InstallCli, FailedCopyPutsTheBackupBackOnFullFileSystemAsRootInMountNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  mkdir("mnt");
  write("big", std::string(256 * 1024, 'x'));
  const std::string script =
      "mount -t tmpfs -o size=16k kit-full mnt || exit 99\n"
      "printf 'old data' > mnt/x\n"
      "(exec -a install \"$2\" -b -v big mnt/x)\n"
      "echo \"status $?\" >&2\n"
      "cat mnt/x > after\n"
      "ls -A mnt > listing\n"
      // A backup name that was a second link of DEST is one again afterwards.
      "rm mnt/x && printf 'old y' > mnt/y && ln mnt/y mnt/y~\n"
      "(exec -a install \"$2\" -b -v big mnt/y)\n"
      "echo \"status $?\" >&2\n"
      "stat -c '%n %h %s' mnt/y mnt/y~ > links\n";
  run_result r = in_mount_namespace(script);
  EXPECT_EQ(r.out,
            "`big' -> `mnt/x' (backup: `mnt/x~')\n`mnt/x~' -> `mnt/x' (unbackup)\n"
            "`big' -> `mnt/y' (backup: `mnt/y~')\n`mnt/y~' -> `mnt/y' (unbackup)\n");
  EXPECT_EQ(r.err,
            "install: writing `mnt/x': No space left on device\nstatus 1\n"
            "install: writing `mnt/y': No space left on device\nstatus 1\n");
  EXPECT_EQ(read("after"), "old data");
  EXPECT_EQ(read("listing"), "x\n");
  EXPECT_EQ(read("links"), "mnt/y 2 5\nmnt/y~ 2 5\n");
}

// A sparse copy that ends in a hole needs no room beyond its data: on a tmpfs with room for
// exactly the data, the copy fits, and takes no more blocks than the data, whether the size is
// a whole number of blocks or not.
TEST_F(InstallCli, TrailingHoleTakesNoRoomOnExactlyFullFileSystemAsRootInMountNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  mkdir("mnt");
  for (const auto& [name, size] : {std::pair<const char*, off_t>{"aligned", 1 << 20},
                                   std::pair<const char*, off_t>{"unaligned", (1 << 20) + 100}}) {
    std::string path = at(name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string data(40 * 1024, 'x');
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(ftruncate(fd, size), 0);
    ::close(fd);
  }
  const std::string script =
      "mount -t tmpfs -o size=40k kit-exact mnt || exit 99\n"
      "for f in aligned unaligned; do\n"
      "  (exec -a install \"$2\" $f mnt/$f)\n"
      "  echo \"status $?\" >&2\n"
      "  cmp -s $f mnt/$f && stat -c '%n %s %b' mnt/$f\n"
      "  rm -f mnt/$f\n"
      "done\n";
  run_result r = in_mount_namespace(script);
  EXPECT_EQ(r.err, "status 0\nstatus 0\n");
  EXPECT_EQ(r.out, "mnt/aligned 1048576 80\nmnt/unaligned 1048676 80\n");
}

// A file-size limit makes the write fail, as a full disk does: the backup takes DEST's name
// again and the run ends with its own status. strip runs with the signal at its default again.
TEST_F(InstallCli, FileSizeLimitFailsTheWriteAndTheBackupReturns) {
  std::string big(2000000, 'b');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
  write("big", big);
  write("d", "OLD\n");
  run_result r = install_under_size_limit("-b -v big d");
  EXPECT_EQ(r.signal, 0);
  expect_run(r, "`big' -> `d' (backup: `d~')\n`d~' -> `d' (unbackup)\n",
             "install: writing `d': File too large\n", 1, "ulimit");
  EXPECT_EQ(read("d"), "OLD\n");
  EXPECT_FALSE(exists("d~"));

  std::string path =
      fake_strip("{ sh -c 'kill -XFSZ $$'; } 2>/dev/null; echo \"xfsz $?\" >> \"${0%/*}/../log\"");
  expect_run(install({"-s", "d", "e"}, {.path = path}), "", "", 0, "strip");
  EXPECT_EQ(read("log"), "xfsz 153\n");
}

// ---- Links as DEST ---------------------------------------------------------------------------

TEST_F(InstallCli, LinkAsDestIsReplacedNeverFollowed) {
  write("a", "new");
  write("target", "untouched");
  // A link to another file: the link goes, the file it named stays.
  symlink("target", "l1");
  expect_run(install({"a", "l1"}), "", "", 0, "link");
  EXPECT_TRUE(S_ISREG(lstat("l1").st_mode));
  EXPECT_EQ(read("l1"), "new");
  EXPECT_EQ(read("target"), "untouched");

  // A dangling link: the file it names is never created.
  symlink("nowhere", "l2");
  expect_run(install({"a", "l2"}), "", "", 0, "dangling");
  EXPECT_EQ(read("l2"), "new");
  EXPECT_FALSE(exists("nowhere"));

  // With a backup, the link itself is what gets the backup name.
  symlink("nowhere", "l3");
  expect_run(install({"-b", "-v", "a", "l3"}), "`a' -> `l3' (backup: `l3~')\n", "", 0, "backup");
  EXPECT_EQ(link_target("l3~"), "nowhere");
  EXPECT_EQ(read("l3"), "new");
  EXPECT_FALSE(exists("nowhere"));

  // A link to the source itself is allowed, and the source survives.
  symlink("a", "l4");
  expect_run(install({"a", "l4"}), "", "", 0, "link to source");
  EXPECT_TRUE(S_ISREG(lstat("l4").st_mode));
  EXPECT_EQ(read("a"), "new");
  EXPECT_EQ(mode_of("a"), 0644u);

  // A second hard link of the source becomes a file of its own.
  ASSERT_EQ(::link(at("a").c_str(), at("h").c_str()), 0);
  expect_run(install({"-m", "600", "a", "h"}), "", "", 0, "hard link");
  EXPECT_NE(lstat("h").st_ino, lstat("a").st_ino);
  EXPECT_EQ(mode_of("a"), 0644u);
  EXPECT_EQ(mode_of("h"), 0600u);

  // A backup name that is a second hard link of DEST already holds the old data.
  write("y", "old y");
  ASSERT_EQ(::link(at("y").c_str(), at("y~").c_str()), 0);
  expect_run(install({"-b", "-v", "a", "y"}), "`a' -> `y' (backup: `y~')\n", "", 0,
             "linked backup");
  EXPECT_EQ(read("y"), "new");
  EXPECT_EQ(read("y~"), "old y");
  EXPECT_EQ(lstat("y~").st_nlink, 1u);
}

// A backup name that was a second link of DEST is made one again after a failed copy; where the
// system refuses that link (an unprivileged user may not link to a file of root's that it cannot
// write, with protected hard links), the run says so, and the data is back under DEST.
TEST_F(InstallCli, RefusedRelinkOfTheBackupIsReportedAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (kit_test::read_file("/proc/sys/fs/protected_hardlinks") != "1\n") {
    GTEST_SKIP() << "needs protected hard links";
  }
  const kit_test::user nobody = kit_test::unprivileged_user();
  dir.give_to(nobody);
  write("big", std::string(2000000, 'b'));
  write("y", "old y");
  ASSERT_EQ(::link(at("y").c_str(), at("y~").c_str()), 0);
  // A file-size limit makes the copy fail after the backup.
  expect_run(install_under_size_limit("-b -v big y", nobody),
             "`big' -> `y' (backup: `y~')\n`y~' -> `y' (unbackup)\n",
             "install: writing `y': File too large\n"
             "install: cannot re-link `y~' to `y': Operation not permitted\n",
             1, "refused link");
  EXPECT_EQ(read("y"), "old y");
  EXPECT_EQ(lstat("y").st_uid, 0u);
  EXPECT_FALSE(exists("y~"));
}

// ---- strip -----------------------------------------------------------------------------------

// strip works on a private copy that keeps DEST's last name and the copy's mode, in a directory
// of its own beside DEST that only the run's user may write and that is gone afterwards; the
// stripped bytes reach DEST.
TEST_F(InstallCli, StripRunsOnAPrivateCopyBeforeTheModeIsSet) {
  write("a", "A");
  mkdir("dir");
  mkdir("tmp");
  // The fake strip records its arguments, the modes of its file and its working directory, and
  // the directory that holds its own; then it changes the file.
  std::string path = fake_strip(
      "echo \"$# $1 $(stat -c %a \"$1\") $(stat -c %a .) ${PWD%/.install-*}\" >> "
      "\"${0%/*}/../log\"\n"
      "printf ' stripped' >> \"$1\"");
  const Options o{.env = {"TMPDIR=" + at("tmp")}, .path = path};
  expect_run(install({"-s", "-m", "644", "a", "x"}, o), "", "", 0, "strip");
  EXPECT_EQ(read("x"), "A stripped");
  EXPECT_EQ(mode_of("x"), 0644u);
  // A DEST that starts with '-' reaches strip as a name, not as an option.
  expect_run(install({"-s", "-T", "a", "--", "-x"}, o), "", "", 0, "dash");
  EXPECT_EQ(read("-x"), "A stripped");
  // The private copy takes the name the copy is stored under.
  expect_run(install({"-s", "a", "dir./y."}, o), "", "", 0, "dots");
  EXPECT_EQ(read("dir/y"), "A stripped");
  const std::string here = dir.path(), in_dir = at("dir");
  EXPECT_EQ(read("log"),
            "1 x 600 700 " + here + "\n1 ./-x 600 700 " + here + "\n1 y 600 700 " + in_dir + "\n");
  EXPECT_TRUE(std::filesystem::is_empty(at("tmp")));
  EXPECT_EQ(names_in(at("dir")), std::vector<std::string>{"y"});

  // Where no directory may be made beside DEST (the stand-in refuses it), one below TMPDIR
  // serves.
  expect_run(install({"-s", "a", "z"}, {.env = {"TMPDIR=" + at("tmp"), "STAND_IN_NO_MKDIR=1"},
                                        .path = path,
                                        .stand_in_system = true}),
             "", "", 0, "TMPDIR");
  EXPECT_EQ(read("z"), "A stripped");
  EXPECT_TRUE(read("log").ends_with(" " + at("tmp") + "\n")) << read("log");
  EXPECT_TRUE(std::filesystem::is_empty(at("tmp")));
}

// strip's private directory needs no room outside DEST's file system: a TMPDIR smaller than the
// program serves (a tmpfs of 1 MiB in a private mount namespace, a program of 1.6 MB).
TEST_F(InstallCli, StripNeedsNoRoomInTmpdirAsRootInMountNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  mkdir("small");
  mkdir("d");
  write("prog", std::string(1600000, 'p'));
  const std::string path = fake_strip("printf ' stripped' >> \"$1\"");
  const std::string script =
      "mount -t tmpfs -o size=1m kit-small small || exit 99\n"
      "PATH=" +
      path +
      " TMPDIR=$1/small \"$2\" -s prog d/prog\n"
      "echo \"status $?\" >&2\n"
      "ls -A small d >&2\n";
  run_result r = in_mount_namespace(script);
  EXPECT_EQ(r.err, "status 0\nd:\nprog\n\nsmall:\n");
  EXPECT_EQ(read("d/prog"), std::string(1600000, 'p') + " stripped");
}

// The private directory is used only once it proved to be the one made: a directory put in its
// place right after it was made (here by the stand-in: another of the run's user, mode 0700, but
// with a file in it) fails strip, and nothing in it is removed.
TEST_F(InstallCli, PrivateDirectoryReplacedAfterItWasMadeIsLeftAlone) {
  write("a", "A");
  mkdir("w");
  mkdir("w/decoy", 0700);
  write("w/decoy/keep", "K");
  const std::string path = fake_strip("printf ' stripped' >> \"$1\"");
  run_result r =
      install({"-s", "../a", "f"}, {.env = {"STAND_IN_AFTER=mkdir", "STAND_IN_NAME=.install-*",
                                            "STAND_IN_MOVE=decoy", "STAND_IN_ONTO=*"},
                                    .path = path,
                                    .cwd = at("w"),
                                    .stand_in_system = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("install: cannot create directory `./.install-")) << r.err;
  EXPECT_TRUE(r.err.ends_with("': Operation not permitted\ninstall: strip failed\n")) << r.err;
  std::vector<std::string> names = names_in(at("w"));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "f");
  EXPECT_EQ(read("w/" + names[0] + "/keep"), "K");
  EXPECT_EQ(read("w/f"), "A");
}

// The stripped bytes are written over the copy, which is then cut to their length: a write that
// fails on the way (past the file-size limit, which the stand-in strip lifts for itself) fails
// strip, the run ends there, and the backup takes DEST's name again.
TEST_F(InstallCli, FailedWriteOfStrippedBytesPutsTheBackupBack) {
  write("a", "A");
  write("b", "B");
  mkdir("d");
  write("d/a", "OLD");
  const std::string path =
      fake_strip("ulimit -f unlimited && head -c 2000000 /dev/zero | tr '\\0' s >> \"$1\"");
  expect_run(install({"-b", "-v", "-s", "-t", "d", "a", "b"},
                     {.path = path, .shell_lines = "ulimit -S -f 1000"}),
             "`a' -> `d/a' (backup: `d/a~')\n`d/a~' -> `d/a' (unbackup)\n",
             "install: writing `d/a': File too large\ninstall: strip failed\n", 1, "limit");
  EXPECT_EQ(read("d/a"), "OLD");
  EXPECT_EQ(names_in(at("d")), std::vector<std::string>{"a"});

  // A stripped file shorter than the copy leaves no byte of the copy behind.
  write("fakebin/strip", "#!/bin/sh\nprintf 'S' > \"$1\"\n", 0755);
  write("long", "a longer program");
  expect_run(install({"-s", "long", "d/long"}, {.path = path}), "", "", 0, "shorter");
  EXPECT_EQ(read("d/long"), "S");
}

// A strip that leaves a FIFO in its copy's place fails strip at once, without waiting for a
// writer.
TEST_F(InstallCli, StripThatLeavesAFifoFailsWithoutWaiting) {
  write("a", "A");
  const std::string path = fake_strip("rm \"$1\" && mkfifo \"$1\"");
  run_result r = install({"-s", "a", "x"}, {.path = path, .timeout_ms = 10000});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("install: cannot open `./.install-")) << r.err;
  EXPECT_TRUE(r.err.ends_with("/x' for reading: Invalid argument\ninstall: strip failed\n"))
      << r.err;
  EXPECT_EQ(read("x"), "A");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "fakebin", "x"}));
}

TEST_F(InstallCli, FailingOrMissingStripEndsTheRun) {
  write("a", "A");
  write("b", "B");
  mkdir("dir");
  std::string failing = fake_strip("exit 1");
  expect_run(install({"-s", "-v", "-t", "dir", "a", "b"}, {.path = failing}), "`a' -> `dir/a'\n",
             "install: strip failed\n", 1, "failing strip");
  EXPECT_EQ(mode_of("dir/a"), 0600u);
  EXPECT_FALSE(exists("dir/b"));

  // The child's message comes first; the verbose line written before the fork shows once.
  mkdir("empty");
  expect_run(
      install({"-s", "-v", "a", "x"}, {.env = {"TMPDIR=" + at("empty")}, .path = at("empty")}),
      "`a' -> `x'\n",
      "install: cannot run strip: No such file or directory\ninstall: strip failed\n", 1,
      "missing strip");
  EXPECT_EQ(mode_of("x"), 0600u);
  EXPECT_TRUE(std::filesystem::is_empty(at("empty")));

  // Without a place for the private copy (none may be made beside DEST, and TMPDIR is absent),
  // strip cannot start either.
  expect_run(install({"-s", "a", "y"}, {.env = {"TMPDIR=" + at("none"), "STAND_IN_NO_MKDIR=1"},
                                        .path = failing,
                                        .stand_in_system = true}),
             "",
             "install: cannot create directory `" + at("none") +
                 "/.install-XXXXXX': No such file or directory\ninstall: strip failed\n",
             1, "no place");
  EXPECT_EQ(mode_of("y"), 0600u);
}

TEST_F(InstallCli, OwnerModeAndTimesAreNeverSetThroughALinkPutInPlaceOfDest) {
  write("a", "A");
  write("victim", "V", 0600);
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, at("a").c_str(), old_times, 0), 0);
  // Someone swaps DEST for a link after the copy (here: while strip runs).
  std::string path = fake_strip("d=\"${0%/*}/..\" && rm \"$d/x\" && ln -s victim \"$d/x\"");
  run_result r = install({"-p", "-s", "-m", "4777", "a", "x"}, {.path = path});
  EXPECT_EQ(r.err, "install: cannot change permissions of `x': Operation not permitted\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(mode_of("victim"), 0600u);
  EXPECT_EQ(read("victim"), "V");
  EXPECT_NE(lstat("victim").st_mtim.tv_sec, 1000000000);

  // A DEST removed meanwhile: the step that was asked for fails, the ownership step first.
  std::filesystem::remove_all(at("fakebin"));
  std::string removing = fake_strip("rm \"${0%/*}/../y\"");
  expect_run(install({"-s", "a", "y"}, {.path = removing}), "",
             "install: cannot change permissions of `y': No such file or directory\n", 1,
             "vanished");
  expect_run(install({"-s", "-g", std::to_string(getegid()), "a", "y"}, {.path = removing}), "",
             "install: cannot change ownership of `y': No such file or directory\n", 1,
             "vanished -g");
}

// Another user who may write to DEST's directory puts a file of their own in place of the copy
// while it is written (the stand-in moves it there right after the copy is created): strip,
// owner and mode go to no file but the copy, and the operand fails.
TEST_F(InstallCli, OwnerAndModeGoOnlyToTheFileTheRunWroteAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const kit_test::user nobody = kit_test::unprivileged_user();
  mkdir("shared", 0777);
  write("shared/.evil", "evil", 0644);
  ASSERT_EQ(::chown(at("shared/.evil").c_str(), nobody.uid, nobody.gid), 0);
  write("prog", "program");
  const std::string strip_path = fake_strip("printf ' stripped' >> \"$1\"");
  struct SwapCase {
    const char* what;
    std::function<int()> prepare;  // makes shared/swap, 0 when done
  } cases[] = {
      {"hard link", [&] { return ::link(at("shared/.evil").c_str(), at("shared/swap").c_str()); }},
      {"symbolic link", [&] { return ::symlink(".evil", at("shared/swap").c_str()); }},
      // A file with one link that the run's user owns, but not the copy (a program root
      // installed there earlier).
      {"other file", [&] {
         write("shared/swap", "root's own", 0644);
         return 0;
       }}};
  for (const SwapCase& c : cases) {
    for (const bool strip : {false, true}) {
      const std::string what = std::string(c.what) + (strip ? " -s" : "");
      std::filesystem::remove(at("shared/prog"));
      ASSERT_EQ(c.prepare(), 0) << what;
      std::vector<std::string> args = {"-o", "0", "-g", "0", "-m", "4755", "prog", "shared/prog"};
      if (strip) args.insert(args.begin(), "-s");
      run_result r =
          install(args, {.env = {"STAND_IN_AFTER=open", "STAND_IN_NAME=shared/prog",
                                 "STAND_IN_MOVE=shared/swap", "STAND_IN_ONTO=shared/prog"},
                         .path = strip_path,
                         .stand_in_system = true});
      expect_run(r, "",
                 "install: cannot change ownership of `shared/prog': Operation not permitted\n", 1,
                 what);
      EXPECT_EQ(lstat("shared/.evil").st_uid, nobody.uid) << what;
      EXPECT_EQ(mode_of("shared/.evil"), 0644u) << what;
      EXPECT_EQ(read("shared/.evil"), "evil") << what;
    }
  }
  EXPECT_EQ(read("shared/prog"), "root's own");
  EXPECT_EQ(mode_of("shared/prog"), 0644u);
}

// strip may write a new file in place of its private copy: its bytes reach DEST, which gets
// owner and mode. A file put under DEST's name while strip runs gets nothing.
TEST_F(InstallCli, StripMayReplaceItsCopyButNoOtherFileGetsTheModeAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const kit_test::user nobody = kit_test::unprivileged_user();
  write("prog", "P");
  write(".evil", "evil", 0644);
  ASSERT_EQ(::chown(at(".evil").c_str(), nobody.uid, nobody.gid), 0);
  // The stand-in runs the lines of the file `how`, with $1 its file and $d the test directory.
  std::string path = fake_strip("d=\"${0%/*}/..\" && . \"$d/how\"");
  struct StripCase {
    const char* dest;
    const char* how;
    const char* err;
    int status;
    const char* data;  // DEST's bytes afterwards
    mode_t mode;
  } cases[] = {
      {"new", "cp \"$1\" \"$1.new\" && printf ' stripped' >> \"$1.new\" && mv \"$1.new\" \"$1\"",
       "", 0, "P stripped", 04755},
      {"linked", "rm \"$d/linked\" && ln \"$d/.evil\" \"$d/linked\"",
       "install: cannot change ownership of `linked': Operation not permitted\n", 1, "evil", 0644},
  };
  for (const StripCase& c : cases) {
    write("how", c.how);
    expect_run(install({"-s", "-o", "0", "-m", "4755", "prog", c.dest}, {.path = path}), "", c.err,
               c.status, c.dest);
    EXPECT_EQ(read(c.dest), c.data) << c.dest;
    EXPECT_EQ(mode_of(c.dest), c.mode) << c.dest;
    EXPECT_EQ(lstat(".evil").st_uid, nobody.uid) << c.dest;
    EXPECT_EQ(mode_of(".evil"), 0644u) << c.dest;
  }
}

// ---- Times -----------------------------------------------------------------------------------

TEST_F(InstallCli, PreserveTimestampsWithAndWithoutStrip) {
  write("a", "A");
  std::string path = fake_strip("printf ' stripped' >> \"$1\"");
  for (bool strip : {false, true}) {
    // Reading the source may move its access time, so the times are set before every run.
    struct timespec times[2] = {{1000000000, 123}, {1100000000, 456}};
    ASSERT_EQ(utimensat(AT_FDCWD, at("a").c_str(), times, 0), 0);
    std::vector<std::string> args = {"-p", "a", "x"};
    if (strip) args.insert(args.begin(), "-s");
    expect_run(install(args, {.path = path}), "", "", 0, strip ? "-p -s" : "-p");
    struct stat st = lstat("x");
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << strip;
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000) << strip;
    EXPECT_EQ(st.st_mtim.tv_nsec, 0) << strip;  // whole seconds
    EXPECT_EQ(read("x"), strip ? "A stripped" : "A");
  }
  // Without -p the copy gets times of its own.
  expect_run(install({"a", "y"}), "", "", 0, "no -p");
  EXPECT_GT(lstat("y").st_mtim.tv_sec, 1100000000);
}

// Owner, mode and times go through the copy's own descriptor: /proc (an empty tmpfs over it, as
// in a build chroot) is not needed, with or without strip; numbered backups are made with
// renameat2's flag refused. A sanitizer runtime needs /proc itself, so a sanitizer build hides
// only the program's own /proc/PID/fd, the part a descriptor's name is taken from.
TEST_F(InstallCli, ProcIsNotNeededAsRootInMountNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  write("a", "A");
  struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, at("a").c_str(), times, 0), 0);
  const std::string strip_path = fake_strip("printf ' stripped' >> \"$1\"");
  std::string script = "prog=$2\nexport PATH=" + strip_path + "\n";
  for (const std::string& e : kStandInEnv) script += "export " + e + "\n";
  script += "export STAND_IN_NO_RENAMEAT2=1\n";
  if (INSTALL_SANITIZED) {
    script += "hide='mount -t tmpfs kit-noproc /proc/$p/fd'\n";
  } else {
    script += "mount -t tmpfs kit-noproc /proc || exit 99\nhide=:\n";
  }
  script +=
      "run() { (p=$BASHPID && eval \"$hide\" && [ -z \"$(ls -A /proc/$p/fd 2>/dev/null)\" ] || "
      "exit 99\n"
      "         exec -a install \"$prog\" \"$@\"); echo \"status $?\" >&2; }\n"
      "run -o 0 -g 0 -m 4755 a d\n"
      "run -p a e\n"
      "run -p -s -m 700 a f\n"
      "run --backup=numbered a d\n"
      "run --backup=numbered a d\n"
      "stat -c '%n %a %u %Y' d e f > after\n";
  run_result r = in_mount_namespace(script);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "status 0\nstatus 0\nstatus 0\nstatus 0\nstatus 0\n");
  // Reading the source moves its access time: the modification times tell.
  EXPECT_EQ(read("after"), "d 755 0 " + std::to_string(lstat("d").st_mtim.tv_sec) +
                               "\ne 755 0 1100000000\nf 700 0 1100000000\n");
  EXPECT_EQ(read("f"), "A stripped");
  EXPECT_EQ(mode_of("d.~1~"), 04755u);
  EXPECT_EQ(mode_of("d.~2~"), 0755u);
}

// SOURCE swapped for a FIFO between its examination and its opening (by the stand-in, right
// after the examination): refused at once, never waited on.
TEST_F(InstallCli, FifoPutInPlaceOfSourceIsRefusedWithoutWaiting) {
  write("src", "S");
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  expect_run(install({"src", "dst"}, {.env = {"STAND_IN_AFTER=stat", "STAND_IN_NAME=src",
                                              "STAND_IN_MOVE=fifo", "STAND_IN_ONTO=src"},
                                      .stand_in_system = true,
                                      .timeout_ms = 10000}),
             "", "install: skipping file `src', as it was replaced while being copied\n", 1,
             "fifo");
  EXPECT_FALSE(exists("dst"));
  EXPECT_TRUE(S_ISFIFO(lstat("src").st_mode));

  // A file system may give a freed inode number to the next file made: device and inode alone do
  // not tell the file examined. One whose size differs (the stand-in adds a byte right after the
  // examination) is refused too.
  write("other", "O");
  expect_run(
      install({"other", "dst"},
              {.env = {"STAND_IN_AFTER=stat", "STAND_IN_NAME=other", "STAND_IN_APPEND=other"},
               .stand_in_system = true,
               .timeout_ms = 10000}),
      "", "install: skipping file `other', as it was replaced while being copied\n", 1, "size");
  EXPECT_FALSE(exists("dst"));
}

// ---- ".exe" completion -----------------------------------------------------------------------

TEST_F(InstallCli, ProgramStoredWithExeSuffixIsInstalledWithIt) {
  write("prog.exe", "P");
  write("other.EXE", "O");
  std::string path = fake_strip("echo \"$1\" >> \"${0%/*}/../log\"");
  expect_run(install({"-s", "-v", "prog", "out"}, {.path = path}), "`prog.exe' -> `out.exe'\n", "",
             0, "completed");
  EXPECT_EQ(read("out.exe"), "P");
  EXPECT_FALSE(exists("out"));
  EXPECT_EQ(read("log"), "out.exe\n");
  // A DEST that already ends in .exe in any case, or ends in '.', is not extended.
  expect_run(install({"-v", "prog", "keep.EXE"}), "`prog.exe' -> `keep.EXE'\n", "", 0, ".EXE");
  EXPECT_TRUE(exists("keep.EXE"));
  expect_run(install({"-v", "prog", "dot."}), "`prog.exe' -> `dot.'\n", "", 0, "dot");
  // A source that ends in .exe is never completed.
  expect_run(install({"-v", "other.EXE", "o"}), "`other.EXE' -> `o'\n", "", 0, "no completion");
  EXPECT_EQ(read("o"), "O");
  // A DEST found only as DEST.exe counts as absent: that file is neither backed up nor removed.
  write("old.exe", "old program");
  expect_run(install({"-b", "-v", "other.EXE", "old"}), "`other.EXE' -> `old'\n", "", 0,
             "exe alias");
  EXPECT_EQ(read("old"), "O");
  EXPECT_EQ(read("old.exe"), "old program");
  EXPECT_FALSE(exists("old.exe~"));
  // So is a dangling link stored as DEST.exe.
  symlink("/nonexistent/target", "dd.exe");
  symlink("/nonexistent/target", "db.exe");
  expect_run(install({"-v", "other.EXE", "dd"}), "`other.EXE' -> `dd'\n", "", 0, "dangling");
  expect_run(install({"-b", "-v", "other.EXE", "db"}), "`other.EXE' -> `db'\n", "", 0,
             "dangling -b");
  for (const char* name : {"dd", "db"}) {
    EXPECT_EQ(read(name), "O") << name;
    EXPECT_EQ(link_target(std::string(name) + ".exe"), "/nonexistent/target") << name;
  }
  EXPECT_FALSE(exists("db~"));
}

// ---- Backslashes and colons ------------------------------------------------------------------

// On Linux '\' and ':' are ordinary bytes of a name, to install's name operations as to the file
// system: the directory install derives from a name is the one that holds the file.
TEST_F(InstallCli, BackslashAndColonAreOrdinaryBytesOfAName) {
  write("s2", "v2");
  write("s3", "v3");
  for (const std::string name : {"a:b", "x\\y"}) {
    write(name, "v1");
    for (const char* source : {"s2", "s3"}) {
      expect_run(install({"--backup=numbered", source, name}), "", "", 0, name);
    }
    EXPECT_EQ(read(name), "v3") << name;
    EXPECT_EQ(read(name + ".~1~"), "v1") << name;
    EXPECT_EQ(read(name + ".~2~"), "v2") << name;
  }
  expect_run(install({"-b", "x\\y", "x\\y"}), "",
             "install: `x\\\\y' and `x\\\\y' are the same file\n", 1, "same file");
  EXPECT_EQ(read("x\\y"), "v3");
  ASSERT_EQ(::link(at("x\\y").c_str(), at("q\\y").c_str()), 0);
  expect_run(install({"x\\y", "q\\y"}), "", "", 0, "hard link");
  EXPECT_EQ(read("q\\y"), "v3");
  EXPECT_EQ(lstat("q\\y").st_nlink, 1u);
  expect_run(install({"-D", "-v", "s2", "C:f"}), "`s2' -> `C:f'\n", "", 0, "-D C:f");
  EXPECT_EQ(read("C:f"), "v2");
  EXPECT_FALSE(exists("C:."));
  // The last component is the whole name, and a trailing backslash does not ask for a directory.
  mkdir("d");
  expect_run(install({"-v", "x\\y", "C:f", "d"}), "`x\\\\y' -> `d/x\\\\y'\n`C:f' -> `d/C:f'\n", "",
             0, "into d");
  expect_run(install({"s2", "new\\"}), "", "", 0, "trailing backslash");
  EXPECT_EQ(read("new\\"), "v2");
}

// ---- Trailing dots --------------------------------------------------------------------------

// A component that ends in one '.' names the entry without it, in every name install makes,
// opens or tests: target directories, DESTs, their parents, backups and directory chains.
TEST_F(InstallCli, TrailingDotIsDroppedInEveryComponent) {
  write("a", "A");
  mkdir("d");
  expect_run(install({"-v", "a", "d."}), "`a' -> `d./a'\n", "", 0, "target d.");
  EXPECT_EQ(read("d/a"), "A");
  expect_run(install({"-d", "-v", "x."}), "", "install: creating directory `x.'\n", 0, "-d x.");
  EXPECT_TRUE(S_ISDIR(lstat("x").st_mode));
  expect_run(install({"a", "x."}), "", "", 0, "into x.");
  expect_run(install({"-v", "-b", "-t", "x.", "a"}), "`a' -> `x./a' (backup: `x./a~')\n", "", 0,
             "-t x.");
  EXPECT_EQ(read("x/a"), "A");
  EXPECT_EQ(read("x/a~"), "A");
  write("d/a", "old");
  for (const char* expected : {"d/a.~1~", "d/a.~2~"}) {
    expect_run(install({"--backup=numbered", "a", "d./a"}), "", "", 0, expected);
    EXPECT_EQ(read(expected), expected == std::string("d/a.~1~") ? "old" : "A");
  }
  expect_run(install({"-D", "-v", "a", "p./q./f."}), "`a' -> `p./q./f.'\n",
             "install: creating directory `p.'\ninstall: creating directory `p./q.'\n", 0, "-D");
  EXPECT_EQ(read("p/q/f"), "A");
  for (const char* never : {"x.", "d.", "p.", "p/q.", "x./a", "d./a.~1~"}) {
    EXPECT_FALSE(exists(never)) << never;
  }
}

// ---- Standard output closed ------------------------------------------------------------------

TEST_F(InstallCli, ClosedStandardOutputFailsOnlyWhenWrittenTo) {
  write("a", "A");
  expect_run(install({"a", "x"}, {.close_stdout = true}), "", "", 0, "quiet");
  EXPECT_EQ(read("x"), "A");
  expect_run(install({"-v", "a", "y"}, {.close_stdout = true}), "",
             "install: write error: Bad file descriptor\n", 1, "verbose");
  EXPECT_EQ(read("y"), "A");
  EXPECT_EQ(mode_of("y"), 0755u);
}

// Standard output a pipe whose reader is gone: the failed writes surface at exit, while every
// old DEST has been replaced (or backed up) and none is lost half way.
TEST_F(InstallCli, ClosedOutputPipeFailsAtExitWithEveryOperandInstalled) {
  mkdir("s");
  mkdir("d");
  // Verbose lines enough to fill the output buffer many times over during the run.
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i)
    names.push_back("a-source-file-with-a-long-name-" + std::to_string(i));
  for (bool backups : {false, true}) {
    std::vector<std::string> args = {"-v", "-t", "d"};
    if (backups) args.insert(args.begin(), "-b");
    for (const std::string& name : names) {
      write("s/" + name, "new " + name);
      write("d/" + name, "old " + name);
      std::filesystem::remove(at("d/" + name + "~"));
      args.push_back("s/" + name);
    }
    expect_run(install(args, {.stdout_reader_gone = true}), "",
               "install: write error: Broken pipe\n", 1, backups ? "-b" : "many");
    for (const std::string& name : names) {
      EXPECT_EQ(read("d/" + name), "new " + name) << backups;
      if (backups) {
        EXPECT_EQ(read("d/" + name + "~"), "old " + name);
      }
    }
  }
  write("one", "new one");
  write("d/one", "old one");
  expect_run(install({"-v", "-b", "one", "d/one"}, {.stdout_reader_gone = true}), "",
             "install: write error: Broken pipe\n", 1, "one");
  EXPECT_EQ(read("d/one"), "new one");
  EXPECT_EQ(read("d/one~"), "old one");

  // strip runs with the signal at its default again: a child of it that writes to a closed pipe
  // (here: sends itself the signal) ends as it would anywhere else.
  std::string path = fake_strip("sh -c 'kill -PIPE $$'; echo \"pipe $?\" >> \"${0%/*}/../log\"");
  expect_run(install({"-s", "one", "two"}, {.path = path, .stdout_reader_gone = true}), "", "", 0,
             "strip");
  EXPECT_EQ(read("log"), "pipe 141\n");
}

// ---- Signals ---------------------------------------------------------------------------------

// A signal while a file is being installed, sent by another process at a known call (by the
// stand-in's child, or by the stand-in strip), stops strip, removes strip's private directory and
// puts the backup back under DEST's name, then ends the run as the signal does. Without a backup
// DEST stays as the signal found it. A signal the caller ignored stays ignored.
TEST_F(InstallCli, SignalPutsTheBackupBackAndLeavesNoPrivateDirectory) {
  struct Stop {
    const char* what;
    std::vector<std::string> args;  // before SOURCE and DEST
    std::vector<std::string> env;   // the stand-in's stop; none: the stand-in strip sends it
    std::vector<std::string> left;  // the names in DEST's directory afterwards
    const char* dest;               // DEST's content afterwards
  } stops[] = {
      {"backup renamed", {"-b"}, {"STAND_IN_AFTER=rename", "STAND_IN_NAME=f~"}, {"f"}, "old"},
      {"numbered backup renamed",
       {"--backup=numbered"},
       {"STAND_IN_AFTER=rename", "STAND_IN_NAME=f.~1~"},
       {"f"},
       "old"},
      {"DEST created", {"-b"}, {"STAND_IN_AFTER=open", "STAND_IN_NAME=f"}, {"f"}, "old"},
      {"private directory made",
       {"-b", "-s"},
       {"STAND_IN_AFTER=mkdir", "STAND_IN_NAME=.install-*"},
       {"f"},
       "old"},
      {"private copy made",
       {"-b", "-s"},
       {"STAND_IN_AFTER=open", "STAND_IN_NAME=f", "STAND_IN_COUNT=2"},
       {"f"},
       "old"},
      {"strip running", {"-b", "-s"}, {}, {"f"}, "old"},
      {"strip running, no backup", {"-s"}, {}, {"f"}, "new"},
  };
  write("a", "new");
  mkdir("tmp");
  const std::string path =
      fake_strip("kill -$(cat \"${0%/*}/../signal\") $PPID; printf ' stripped' >> \"$1\"");
  for (const Stop& stop : stops) {
    for (const int signal : {SIGHUP, SIGINT, SIGPIPE, SIGTERM, 0}) {
      // 0: all four ignored by the caller, and sent as SIGTERM.
      const int sent = signal != 0 ? signal : SIGTERM;
      const std::string what = std::string(stop.what) + " " + std::to_string(signal);
      std::filesystem::remove_all(at("w"));
      mkdir("w");
      write("w/f", "old");
      write("signal", std::to_string(sent));
      std::vector<std::string> args = stop.args;
      args.insert(args.end(), {"../a", "f"});
      std::vector<std::string> env = stop.env;
      env.push_back("TMPDIR=" + at("tmp"));
      if (!stop.env.empty()) env.push_back("STAND_IN_SIGNAL=" + std::to_string(sent));
      run_result r = install(args, {.env = env,
                                    .path = path,
                                    .cwd = at("w"),
                                    .stand_in_system = !stop.env.empty(),
                                    .timeout_ms = 10000,
                                    .shell_lines = signal != 0 ? "" : "trap '' HUP INT PIPE TERM"});
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(r.err, "") << what;
      if (signal == 0) {
        const bool stripped = std::find(args.begin(), args.end(), "-s") != args.end();
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(read("w/f"), stripped ? "new stripped" : "new") << what;
        EXPECT_EQ(names_in(at("w")).size(), stop.args[0] == "-s" ? 1u : 2u) << what;
      } else {
        EXPECT_EQ(r.signal, signal) << what;
        EXPECT_EQ(names_in(at("w")), stop.left) << what;
        EXPECT_EQ(read("w/f"), stop.dest) << what;
      }
      EXPECT_TRUE(std::filesystem::is_empty(at("tmp"))) << what;
    }
  }
}

// A FIFO as SOURCE is waited for before DEST is touched: while no writer has come, DEST is the
// old file under its own name, so a wait that is ended leaves it so (and no backup); the
// stand-in acts as the wait starts. A writer that comes late gets its data installed.
TEST_F(InstallCli, FifoSourceIsWaitedForBeforeDestIsTouched) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
  } cases[] = {
      {"ended wait, backup", {"-b"}, {"STAND_IN_SIGNAL=15"}},
      {"ended wait", {}, {"STAND_IN_SIGNAL=15"}},
  };
  for (const Case& c : cases) {
    write("f", "old");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"fifo", "f"});
    std::vector<std::string> env = c.env;
    env.insert(env.end(), {"STAND_IN_AFTER=poll", "STAND_IN_NAME="});
    run_result r = install(args, {.env = env, .stand_in_system = true, .timeout_ms = 10000});
    EXPECT_EQ(r.signal, SIGTERM) << c.what;
    EXPECT_EQ(read("f"), "old") << c.what;
    EXPECT_FALSE(exists("f~")) << c.what;
  }

  // timeout(1) ends the wait of a writer that never comes.
  command c;
  c.program = "/usr/bin/timeout";
  c.argv = {"timeout", "0.5", kit_test::bin("install"), "-b", "fifo", "f"};
  c.env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
  c.cwd = dir.path();
  expect_run(kit_test::run(c), "", "", 124, "timeout");
  EXPECT_EQ(read("f"), "old");
  EXPECT_FALSE(exists("f~"));

  // The stand-in moves DEST's name to `seen` as the wait starts: it holds what DEST held then.
  run_result r;
  std::thread run([&] {
    r = install(
        {"-b", "fifo", "f"},
        {.env = {"STAND_IN_AFTER=poll", "STAND_IN_NAME=", "STAND_IN_MOVE=f", "STAND_IN_ONTO=seen"},
         .stand_in_system = true,
         .timeout_ms = 10000});
  });
  int writer = -1;
  EXPECT_TRUE(kit_test::wait_until(
      [&] { return (writer = ::open(at("fifo").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; },
      std::chrono::seconds(10)));
  EXPECT_EQ(::write(writer, "late", 4), 4);
  ::close(writer);
  run.join();
  expect_run(r, "", "", 0, "late writer");
  EXPECT_EQ(read("seen"), "old");
  EXPECT_EQ(read("f"), "late");
  EXPECT_FALSE(exists("f~"));
}

// ---- Directories -----------------------------------------------------------------------------

TEST_F(InstallCli, DirectoryRoadCreatesChains) {
  write("file", "F");
  expect_run(install({"-d", "-v", "a/b/c", "file", "e"}), "",
             "install: creating directory `a'\ninstall: creating directory `a/b'\n"
             "install: creating directory `a/b/c'\n"
             "install: `file' exists but is not a directory\n"
             "install: creating directory `e'\n",
             1, "-d");
  for (const char* d : {"a", "a/b", "a/b/c", "e"}) EXPECT_EQ(mode_of(d), 0755u) << d;
  // An existing directory keeps its permission bits unless the mode holds special bits.
  ASSERT_EQ(::chmod(at("e").c_str(), 0700), 0);
  expect_run(install({"-d", "-m", "750", "e"}), "", "", 0, "existing");
  EXPECT_EQ(mode_of("e"), 0700u);
  expect_run(install({"-d", "-m", "2750", "e"}), "", "", 0, "existing special");
  EXPECT_EQ(mode_of("e"), 02750u);
  // -D with -d is the directory road.
  expect_run(install({"-d", "-D", "x"}), "", "", 0, "-d -D");
  EXPECT_TRUE(S_ISDIR(lstat("x").st_mode));
}

// Names the name rules cannot judge, or that reach a directory through "..", are walked. A
// name found as a directory as it stands is not reported; one reached through ".." is, as a
// whole, once the walk has made what was missing on the way.
TEST_F(InstallCli, ExistingDirectoryIsReportedOnlyWhenReachedThroughDots) {
  const std::string c(100, 'c');
  const std::string deep = c + "/" + c + "/" + c;  // longer than the runtime's 258 bytes
  ASSERT_TRUE(std::filesystem::create_directories(at(deep)));
  mkdir("y");
  expect_run(install({"-d", "-v", deep, "x/../y", deep + "/", "y"}), "",
             "install: creating directory `x'\ninstall: creating directory `x/../y'\n", 0,
             "existing");
  expect_run(install({"-d", "-v", deep + "/new"}), "",
             "install: creating directory `" + deep + "/new'\n", 0, "new");
  // -D reports the parent of DEST in the same cases, and leaves it as it was.
  write("f", "F");
  ASSERT_EQ(::chmod(at("y").c_str(), 0700), 0);
  expect_run(install({"-D", "-v", "f", "x/../y/f"}), "`f' -> `x/../y/f'\n",
             "install: creating directory `x/../y'\n", 0, "-D existing");
  expect_run(install({"-D", "-v", "f", "z/../y/g"}), "`f' -> `z/../y/g'\n",
             "install: creating directory `z'\ninstall: creating directory `z/../y'\n", 0,
             "-D missing");
  expect_run(install({"-D", "-v", "f", "y/h"}), "`f' -> `y/h'\n", "", 0, "-D as named");
  EXPECT_EQ(mode_of("y"), 0700u);
  EXPECT_EQ(read("y/f"), "F");
  EXPECT_TRUE(S_ISDIR(lstat(deep + "/new").st_mode));
}

TEST_F(InstallCli, ParentsOfDestAreMadeWithDashCapitalD) {
  write("a", "A");
  expect_run(install({"-D", "-v", "-m", "600", "a", "p/q/x"}), "`a' -> `p/q/x'\n",
             "install: creating directory `p'\ninstall: creating directory `p/q'\n", 0, "-D");
  EXPECT_EQ(mode_of("p"), 0755u);
  EXPECT_EQ(mode_of("p/q"), 0755u);
  EXPECT_EQ(mode_of("p/q/x"), 0600u);
  // A DEST without a directory part creates nothing; an existing parent is left alone.
  ASSERT_EQ(::chmod(at("p").c_str(), 0700), 0);
  expect_run(install({"-D", "a", "y"}), "", "", 0, "no parent");
  expect_run(install({"-D", "a", "p/z"}), "", "", 0, "existing parent");
  EXPECT_EQ(mode_of("p"), 0700u);
  write("plain", "P");
  // The last operand is examined as a possible target directory first; -T skips that.
  expect_run(install({"-D", "a", "plain/z"}), "", "install: accessing `plain/z': Not a directory\n",
             1, "file as parent");
  expect_run(install({"-D", "-T", "a", "plain/z"}), "",
             "install: `plain' exists but is not a directory\n", 1, "-T file as parent");
}

TEST_F(InstallCli, UnprivilegedUserGetsDirectoriesItCannotWriteIntoAndNoForeignOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  kit_test::user nobody = kit_test::unprivileged_user();
  dir.give_to(nobody);
  write("a", "A", 0644);
  // Root would enter a directory of mode 0555 anyway; nobody needs the temporary mode.
  expect_run(install({"-d", "-m", "555", "r/s/t"}, {.as_user = nobody}), "", "", 0, "-d 555");
  for (const char* d : {"r", "r/s", "r/s/t"}) {
    EXPECT_EQ(mode_of(d), 0555u) << d;
    EXPECT_EQ(lstat(d).st_uid, nobody.uid) << d;
  }
  // Its own group is allowed; another owner is not.
  std::string gid = std::to_string(nobody.gid);
  expect_run(install({"-D", "-g", gid, "a", "p/q/x"}, {.as_user = nobody}), "", "", 0, "-D -g");
  EXPECT_EQ(lstat("p/q").st_gid, nobody.gid);
  EXPECT_EQ(lstat("p/q/x").st_gid, nobody.gid);
  expect_run(install({"-o", "0", "a", "y"}, {.as_user = nobody}), "",
             "install: cannot change ownership of `y': Operation not permitted\n", 1, "-o 0");
  EXPECT_EQ(mode_of("y"), 0600u);
  expect_run(install({"-d", "-o", "0", "z"}, {.as_user = nobody}), "",
             "install: cannot change owner and/or group of `z': Operation not permitted\n", 1,
             "-d -o 0");
  // An old DEST in a directory it cannot write to is neither removed nor backed up.
  mkdir("ro");
  write("ro/x", "root's x");
  expect_run(install({"a", "ro/x"}, {.as_user = nobody}), "",
             "install: cannot remove `ro/x': Permission denied\n", 1, "remove");
  expect_run(install({"-b", "a", "ro/x"}, {.as_user = nobody}), "",
             "install: cannot backup `ro/x': Permission denied\n", 1, "backup");
  EXPECT_EQ(read("ro/x"), "root's x");
  EXPECT_FALSE(exists("ro/x~"));
  // Writing into the read-only chain fails and names the directory.
  expect_run(install({"-D", "a", "r/s/t/u/x"}, {.as_user = nobody}), "",
             "install: cannot create directory `r/s/t/u': Permission denied\n", 1, "read-only");
}

// What an unprivileged run cannot do safely it refuses, and leaves every file as it was: a
// source it cannot read does not cost DEST (with or without backups), and a numbered backup in
// a directory it can write but not read takes a free number rather than the oldest backup's.
TEST_F(InstallCli, UnprivilegedUserLosesNoFileToAnUnreadableNameAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const kit_test::user nobody = kit_test::unprivileged_user();
  dir.give_to(nobody);
  write("sec", "SECRET\n", 0600);
  write("s", "s\n", 0644);
  mkdir("rw");
  write("rw/prog", "OLD\n");
  mkdir("wx");
  write("wx/d.~1~", "one\n");
  write("wx/d.~2~", "two\n");
  write("wx/d", "current\n");
  for (const char* name : {"rw", "rw/prog", "wx", "wx/d.~1~", "wx/d.~2~", "wx/d"}) {
    ASSERT_EQ(::chown(at(name).c_str(), nobody.uid, nobody.gid), 0) << name;
  }
  ASSERT_EQ(::chmod(at("wx").c_str(), 0300), 0);

  for (const char* backup : {"", "-b"}) {
    std::vector<std::string> args = {"-v", "sec", "rw/prog"};
    if (*backup != '\0') args.insert(args.begin(), backup);
    expect_run(install(args, {.as_user = nobody}), "",
               "install: cannot open `sec' for reading: Permission denied\n", 1, backup);
    EXPECT_EQ(read("rw/prog"), "OLD\n") << backup;
    EXPECT_FALSE(exists("rw/prog~")) << backup;
  }

  expect_run(install({"--backup=numbered", "-v", "s", "wx/d"}, {.as_user = nobody}),
             "`s' -> `wx/d' (backup: `wx/d.~3~')\n", "", 0, "numbered");
  expect_run(install({"--backup=numbered", "-v", "s", "wx/d"}, {.as_user = nobody}),
             "`s' -> `wx/d' (backup: `wx/d.~4~')\n", "", 0, "numbered again");
  EXPECT_EQ(read("wx/d.~1~"), "one\n");
  EXPECT_EQ(read("wx/d.~2~"), "two\n");
  EXPECT_EQ(read("wx/d.~3~"), "current\n");
  EXPECT_EQ(read("wx/d.~4~"), "s\n");
  EXPECT_EQ(read("wx/d"), "s\n");
}

// The owner of the directory that holds the chain swaps a directory of it for a link to one of
// root's files at each step of the walk (the stand-in stops the run there): mode, owner and group
// reach only the directories the run made or walked, never what the link leads to.
TEST_F(InstallCli, DirectoryRoadGivesModeAndOwnerOnlyThroughItsDescriptorsAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const kit_test::user nobody = kit_test::unprivileged_user();
  const std::string uid = std::to_string(nobody.uid);
  const std::string gid = std::to_string(nobody.gid);
  write("src", "S");
  struct SwapCase {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> stop;  // when, and the last component of the name swapped
    const char* swapped;            // the directory of shared swapped for the link
    const char* target;             // the link's target, from shared
    std::string err;
    int status;
    mode_t aside_mode;         // the swapped directory's mode afterwards (0: none made)
    bool aside_group = false;  // it got nobody's group
    bool aside_owner = false;  // it got nobody as its owner
  } cases[] = {
      {"new, set-user-id, after mkdir",
       {"-d", "-v", "-m", "4755", "shared/new"},
       {"STAND_IN_AFTER=mkdir", "STAND_IN_NAME=new"},
       "new",
       "../root/prog",
       "install: creating directory `shared/new'\n"
       "install: cannot change permissions of `shared/new': Not a directory\n",
       1,
       0755},
      {"new, set-user-id, before chmod",
       {"-d", "-m", "4755", "shared/new"},
       {"STAND_IN_BEFORE=chmod", "STAND_IN_NAME=new"},
       "new",
       "../root/prog",
       "",
       0,
       04755},
      {"new, set-group-id, before chown",
       {"-d", "-g", gid, "-m", "2775", "shared/new"},
       {"STAND_IN_BEFORE=chown", "STAND_IN_NAME=new"},
       "new",
       "../root/prog",
       "",
       0,
       02775,
       true},
      {"new, set-group-id, after mkdir",
       {"-d", "-g", gid, "-m", "2775", "shared/new"},
       {"STAND_IN_AFTER=mkdir", "STAND_IN_NAME=new"},
       "new",
       "../root/prog",
       "install: cannot change owner and/or group of `shared/new': Not a directory\n"
       "install: cannot change permissions of `shared/new': Not a directory\n",
       1,
       0775},
      {"new, sticky, before chmod",
       {"-d", "-m", "1777", "shared/new"},
       {"STAND_IN_BEFORE=chmod", "STAND_IN_NAME=new"},
       "new",
       "../root/secret",
       "",
       0,
       01777},
      {"new, sticky, link in place before mkdir",
       {"-d", "-v", "-m", "1777", "shared/new"},
       {"STAND_IN_BEFORE=mkdir", "STAND_IN_NAME=new"},
       "new",
       "../root/secretdir",
       "install: cannot create directory `shared/new': File exists\n",
       1,
       0},
      {"parents, before their chmod",
       {"-d", "-m", "555", "shared/a/b"},
       {"STAND_IN_BEFORE=chmod", "STAND_IN_NAME=a"},
       "a",
       "../root/prog",
       "",
       0,
       0555},
      {"parents, after mkdir",
       {"-d", "-m", "555", "shared/a/b"},
       {"STAND_IN_AFTER=mkdir", "STAND_IN_NAME=a"},
       "a",
       "../root/secretdir",
       "install: cannot chdir to directory `shared/a': Not a directory\n",
       1,
       0700},
      {"existing, set-user-id, before chmod",
       {"-d", "-m", "4755", "shared/old"},
       {"STAND_IN_BEFORE=chmod", "STAND_IN_NAME=old"},
       "old",
       "../root/prog",
       "",
       0,
       04755},
      {"existing, set-user-id, after its status",
       {"-d", "-m", "4755", "shared/old"},
       {"STAND_IN_AFTER=lstat", "STAND_IN_NAME=old"},
       "old",
       "../root/prog",
       "install: cannot change permissions of `shared/old': Not a directory\n",
       1,
       0750},
      {"existing, owner, before chown",
       {"-d", "-o", uid, "-g", gid, "shared/old"},
       {"STAND_IN_BEFORE=chown", "STAND_IN_NAME=old"},
       "old",
       "../root/prog",
       "",
       0,
       0750,
       true,
       true},
      {"existing, sticky, after its status",
       {"-d", "-m", "1777", "shared/old"},
       {"STAND_IN_AFTER=lstat", "STAND_IN_NAME=old"},
       "old",
       "../root/secretdir",
       "install: cannot change permissions of `shared/old': Not a directory\n",
       1,
       0750},
      {"-D, after mkdir",
       {"-D", "src", "shared/a/b/f"},
       {"STAND_IN_AFTER=mkdir", "STAND_IN_NAME=a"},
       "a",
       "../root/secretdir",
       "install: cannot chdir to directory `shared/a': Not a directory\n",
       1,
       0755},
      {"-D with owner, after mkdir",
       {"-D", "-o", uid, "src", "shared/a/b/f"},
       {"STAND_IN_AFTER=mkdir", "STAND_IN_NAME=a"},
       "a",
       "../root/secretdir",
       "install: cannot chdir to directory `shared/a': Not a directory\n",
       1,
       0755},
  };
  for (const SwapCase& c : cases) {
    std::filesystem::remove_all(at("shared"));
    std::filesystem::remove_all(at("root"));
    mkdir("root", 0700);
    write("root/prog", "root's program", 0755);
    write("root/secret", "root's secret", 0600);
    mkdir("root/secretdir", 0700);
    mkdir("shared", 0755);
    mkdir("shared/old", 0750);
    ASSERT_EQ(::chown(at("shared").c_str(), nobody.uid, nobody.gid), 0);
    symlink(c.target, "shared/.link");
    ASSERT_EQ(::lchown(at("shared/.link").c_str(), nobody.uid, nobody.gid), 0);
    std::vector<std::string> env = c.stop;
    env.insert(env.end(), {"STAND_IN_MOVE=" + at("shared/.link"),
                           "STAND_IN_ONTO=" + at(std::string("shared/") + c.swapped),
                           "STAND_IN_ASIDE=" + at("shared/.aside")});
    expect_run(install(c.args, {.env = env, .stand_in_system = true}), "", c.err, c.status, c.what);
    EXPECT_EQ(lstat("shared/" + std::string(c.swapped)).st_mode & S_IFMT, S_IFLNK)
        << c.what << ": the swap was made";
    for (const char* victim : {"root/prog", "root/secret", "root/secretdir"}) {
      EXPECT_EQ(lstat(victim).st_uid, 0u) << c.what << ": " << victim;
      EXPECT_EQ(lstat(victim).st_gid, 0u) << c.what << ": " << victim;
    }
    EXPECT_EQ(mode_of("root/prog"), 0755u) << c.what;
    EXPECT_EQ(mode_of("root/secret"), 0600u) << c.what;
    EXPECT_EQ(mode_of("root/secretdir"), 0700u) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(at("root/secretdir"))) << c.what;
    if (c.aside_mode != 0) {
      EXPECT_EQ(mode_of("shared/.aside"), c.aside_mode) << c.what;
      EXPECT_EQ(lstat("shared/.aside").st_gid, c.aside_group ? nobody.gid : 0) << c.what;
      EXPECT_EQ(lstat("shared/.aside").st_uid, c.aside_owner ? nobody.uid : 0) << c.what;
    } else {
      EXPECT_FALSE(exists("shared/.aside")) << c.what;
    }
  }
}

// ---- Owner and group -------------------------------------------------------------------------

TEST_F(InstallCli, NumericOwnerAndGroupAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  write("a", "A");
  struct IdCase {
    std::vector<std::string> args;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {{}, 0, 0},
      {{"-o", "65535", "-g", "65535"}, 0, 0},  // 65535 leaves the ids unchanged
      {{"-o", "0x1f", "-g", "017"}, 31, 15},
      {{"--owner=+1234", "--group= 4321"}, 1234, 4321},
      {{"-o", "65534", "-g", "0"}, 65534, 0},
  };
  for (const IdCase& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"a", "x"});
    expect_run(install(args), "", "", 0, std::to_string(c.uid));
    EXPECT_EQ(lstat("x").st_uid, c.uid);
    EXPECT_EQ(lstat("x").st_gid, c.gid);
  }
  expect_run(install({"-d", "-o", "1234", "-g", "4321", "d/e"}), "", "", 0, "-d");
  for (const char* d : {"d", "d/e"}) {
    EXPECT_EQ(lstat(d).st_uid, 1234u) << d;
    EXPECT_EQ(lstat(d).st_gid, 4321u) << d;
  }
  expect_run(install({"-D", "-o", "1234", "a", "p/q/x"}), "", "", 0, "-D");
  EXPECT_EQ(lstat("p").st_uid, 1234u);
  EXPECT_EQ(lstat("p/q/x").st_uid, 1234u);
}

// -D gives the owner, group and mode only to the directories it makes, whatever route DEST's
// name takes to a directory that existed before.
TEST_F(InstallCli, DashCapitalDLeavesExistingDirectoriesOnEveryRouteAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories away";
  write("f", "F");
  mkdir("srv");
  mkdir("srv/b", 0700);
  const struct stat top = lstat(".");
  expect_run(install({"-D", "-v", "-o", "1234", "-g", "4321", "f", "srv/a/../b/f"}),
             "`f' -> `srv/a/../b/f'\n",
             "install: creating directory `srv/a'\ninstall: creating directory `srv/a/../b'\n", 0,
             "b");
  expect_run(install({"-D", "-o", "1234", "-g", "4321", "f", "x/../g"}), "", "", 0, "top");
  for (const char* kept : {".", "srv", "srv/b"}) {
    EXPECT_EQ(lstat(kept).st_uid, top.st_uid) << kept;
    EXPECT_EQ(lstat(kept).st_gid, top.st_gid) << kept;
  }
  EXPECT_EQ(mode_of("srv/b"), 0700u);
  EXPECT_EQ(mode_of("."), top.st_mode & 07777);
  for (const char* made : {"srv/a", "srv/b/f", "x", "g"}) {
    EXPECT_EQ(lstat(made).st_uid, 1234u) << made;
    EXPECT_EQ(lstat(made).st_gid, 4321u) << made;
  }
}

// The user and group databases are replaced inside a private mount namespace, so that names
// with ids beyond 16 bits and names made of digits can be looked up.
TEST_F(InstallCli, DatabaseIdsAreUsedWholeAsRootInMountNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  write("passwd",
        "root:x:0:0:root:/root:/bin/sh\nbig:x:100000:100000::/:/bin/sh\n"
        "12:x:4242:4242::/:/bin/sh\n");
  write("group", "root:x:0:\nbiggrp:x:200000:\n34:x:4343:\n");
  write("a", "A");
  const std::string script =
      "mount --bind passwd /etc/passwd && mount --bind group /etc/group || exit 99\n"
      "(exec -a install \"$2\" -o big -g biggrp a x1) || exit\n"
      "(exec -a install \"$2\" -o 12 -g 34 a x2) || exit\n"
      "(exec -a install \"$2\" -d -o big -g 34 d)\n";
  run_result r = in_mount_namespace(script);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lstat("x1").st_uid, 100000u);
  EXPECT_EQ(lstat("x1").st_gid, 200000u);
  EXPECT_EQ(lstat("x2").st_uid, 4242u);  // a user named 12 wins over the number
  EXPECT_EQ(lstat("x2").st_gid, 4343u);
  EXPECT_EQ(lstat("d").st_uid, 100000u);
  EXPECT_EQ(lstat("d").st_gid, 4343u);
}

}  // namespace

// End-to-end tests of install: the driver's checks and the parser's diagnostics, help and version,
// the forms of installing files and links as DEST, refusals, names (".exe", backslashes, trailing
// dots), closed standard output, and the directory road. The fixture is in install_cli_fixture.h.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install_cli_fixture.h"
#include "testing/expect_run.h"
#include "testing/runner.h"

namespace {

using kit_test::command;
using kit_test::expect_run;
using kit_test::run_result;
using namespace install_test;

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

}  // namespace

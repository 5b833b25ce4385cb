// End-to-end tests of install's strip, owner, group, mode and times: given only to the file the
// run wrote, never through a name swapped in during the run, also as an unprivileged user. The
// fixture is in install_cli_fixture.h.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

// On a file system that forces owner or mode (the stand-in shows the private directory at 0755),
// the directory made beside DEST is no private one: it is removed again and one below TMPDIR
// serves, with and without a backup and for every operand of -t.
TEST_F(InstallCli, StripFallsBackToTmpdirWhereModesAreForced) {
  write("a", "A");
  write("b", "B");
  mkdir("tmp");
  const std::string path = fake_strip("printf ' stripped' >> \"$1\"");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> left;  // in w afterwards
  } cases[] = {
      {"plain", {"-s", "-m", "755", "../a", "f"}, {"f", "g"}},
      {"backup", {"-b", "-s", "-m", "755", "../a", "f"}, {"f", "f~", "g"}},
      {"-t", {"-s", "-m", "755", "-t", ".", "../a", "../b"}, {"a", "b", "f", "g"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(at("w"));
    mkdir("w");
    write("w/f", "old");
    write("w/g", "other");
    expect_run(install(c.args, {.env = {"TMPDIR=" + at("tmp"), "STAND_IN_FORCED_MODE=" + at("w")},
                                .path = path,
                                .cwd = at("w"),
                                .stand_in_system = true}),
               "", "", 0, c.what);
    EXPECT_EQ(names_in(at("w")), c.left) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(at("tmp"))) << c.what;
    if (c.args[0] == "-b") {
      EXPECT_EQ(read("w/f~"), "old") << c.what;
    }
  }
  EXPECT_EQ(read("w/a"), "A stripped");
  EXPECT_EQ(read("w/b"), "B stripped");
  EXPECT_EQ(mode_of("w/b"), 0755u);
}

// The private copy that does not fit beside DEST (a tmpfs of 1 MiB in a private mount namespace
// with room for one copy of a 600 kB program, not two) is made below TMPDIR instead; the old
// DEST of a backup stays whole.
TEST_F(InstallCli, StripFallsBackToTmpdirWhereTheCopyDoesNotFitAsRootInMountNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  mkdir("small");
  mkdir("tmp");
  write("prog", std::string(600000, 'p'));
  const std::string path = fake_strip("printf ' stripped' >> \"$1\"");
  const std::string script =
      "mount -t tmpfs -o size=1m kit-small small || exit 99\n"
      "echo old > small/old\n"
      "export PATH=" +
      path +
      " TMPDIR=$1/tmp\n"
      "\"$2\" -s -m 755 prog small/new\n"
      "echo \"status $?\" >&2\n"
      "ls -A small tmp >&2\n"
      "printf '%s stripped' \"$(cat prog)\" | cmp -s small/new - || echo differs >&2\n"
      "rm small/new\n"
      "\"$2\" -b -s prog small/old\n"
      "echo \"status $?\" >&2\n"
      "ls -A small tmp >&2\n"
      "cat small/old~ >&2\n";
  run_result r = in_mount_namespace(script);
  EXPECT_EQ(r.err,
            "status 0\nsmall:\nnew\nold\n\ntmp:\n"
            "status 0\nsmall:\nold\nold~\n\ntmp:\nold\n");
}

// What strip leaves in its directory goes with it, through the directory's descriptor: files,
// directories, and links, which are removed, never followed. What cannot be removed (here,
// deeper than the removal goes) is reported and fails the operand, which is still installed.
TEST_F(InstallCli, WhatStripLeavesInItsDirectoryGoes) {
  write("a", "A");
  mkdir("outside");
  write("outside/keep", "K");
  mkdir("w");
  std::string path = fake_strip(
      "mkdir -p scratch/sub && echo x > scratch/tmp && echo y > scratch/sub/tmp &&\n"
      "ln -s \"${0%/*}/../outside\" scratch/out && ln -s ../../outside scratch/sub/up &&\n"
      "printf ' stripped' >> \"$1\"");
  expect_run(install({"-s", "-m", "644", "../a", "f"}, {.path = path, .cwd = at("w")}), "", "", 0,
             "scratch");
  EXPECT_EQ(names_in(at("w")), std::vector<std::string>{"f"});
  EXPECT_EQ(read("w/f"), "A stripped");
  EXPECT_EQ(names_in(at("outside")), std::vector<std::string>{"keep"});

  write("fakebin/strip",
        "#!/bin/sh\nmkdir -p deep/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20/21/22/23/"
        "24/25/26/27/28/29/30/31/32/33/34/35\nprintf ' stripped' >> \"$1\"\n",
        0755);
  run_result r = install({"-s", "-m", "644", "../a", "g"}, {.path = path, .cwd = at("w")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("install: cannot remove directory `./.install-")) << r.err;
  EXPECT_TRUE(r.err.ends_with("': Directory not empty\n")) << r.err;
  EXPECT_EQ(read("w/g"), "A stripped");
  EXPECT_EQ(mode_of("w/g"), 0644u);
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

// ---- Directories -----------------------------------------------------------------------------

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
       "install: will not follow another user's symbolic link `shared/new'\n",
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
       "install: will not follow another user's symbolic link `shared/old'\n",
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
       "install: will not follow another user's symbolic link `shared/old'\n",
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

// Right after the run made a directory, the owner of the directory that holds it renames it
// aside and puts one of their own (or one of root's that is not empty) in its place (the
// stand-in stops the run there): the run takes neither, gives it nothing and fails the operand.
TEST_F(InstallCli, MadeDirectoryReplacedByAnotherIsNotTakenAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories away";
  const kit_test::user nobody = kit_test::unprivileged_user();
  struct ReplacedCase {
    const char* what;
    std::vector<std::string> args;
    const char* stop;  // the component replaced right after its mkdir
    bool theirs;       // the directory put in its place is nobody's (else root's, not empty)
    std::string err;
  } cases[] = {
      {"intermediate",
       {"-d", "-m", "2775", "-g", "daemon", "shared/a/b"},
       "a",
       true,
       "install: cannot chdir to directory `shared/a': Operation not permitted\n"},
      {"last, -o",
       {"-d", "-m", "2775", "-o", "daemon", "shared/a"},
       "a",
       true,
       "install: cannot chdir to directory `shared/a': Operation not permitted\n"},
      {"intermediate, not empty",
       {"-d", "-m", "755", "-o", "daemon", "shared/a/b"},
       "a",
       false,
       "install: cannot chdir to directory `shared/a': Operation not permitted\n"},
      {"-D",
       {"-D", "src", "shared/a/f"},
       "a",
       true,
       "install: cannot chdir to directory `shared/a': Operation not permitted\n"},
  };
  write("src", "S");
  for (const ReplacedCase& c : cases) {
    std::filesystem::remove_all(at("shared"));
    mkdir("shared", 0777);
    mkdir("shared/.other", 0755);
    if (c.theirs) {
      ASSERT_EQ(::chown(at("shared/.other").c_str(), nobody.uid, nobody.gid), 0);
    } else {
      write("shared/.other/x", "X");
    }
    const struct stat other = lstat("shared/.other");
    expect_run(
        install(c.args,
                {.env = {"STAND_IN_AFTER=mkdir", std::string("STAND_IN_NAME=") + c.stop,
                         "STAND_IN_ONTO=" + at("shared/a"), "STAND_IN_ASIDE=" + at("shared/.aside"),
                         "STAND_IN_MOVE=" + at("shared/.other")},
                 .stand_in_system = true}),
        "", c.err, 1, c.what);
    const struct stat now = lstat("shared/a");
    EXPECT_EQ(now.st_ino, other.st_ino) << c.what << ": the swap was made";
    EXPECT_EQ(now.st_mode & 07777, 0755u) << c.what;
    EXPECT_EQ(now.st_uid, other.st_uid) << c.what;
    EXPECT_EQ(now.st_gid, other.st_gid) << c.what;
    EXPECT_EQ(names_in(at("shared/a")),
              c.theirs ? std::vector<std::string>{} : std::vector<std::string>{"x"})
        << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(at("shared/.aside"))) << c.what;
    EXPECT_EQ(lstat("shared/.aside").st_uid, 0u) << c.what;
  }
}

// A chain longer than the descriptors a process may hold: the parents made with the temporary
// mode are reached again for their final mode, so only a few are open at a time.
TEST_F(InstallCli, DeepChainNeedsFewDescriptorsAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories away";
  const kit_test::user nobody = kit_test::unprivileged_user();
  std::string chain = "d";
  for (int i = 1; i < 600; ++i) chain += "/d";
  const std::string uid = std::to_string(nobody.uid);
  struct DeepCase {
    std::string top;
    std::vector<std::string> args;
    mode_t mode;
    uid_t owner;
  } cases[] = {
      {"r", {"-d", "-m", "555"}, 0555, 0},
      {"s", {"-d", "-o", uid, "-m", "2755"}, 02755, nobody.uid},
  };
  for (const DeepCase& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(c.top + "/" + chain);
    expect_run(install(args, {.shell_lines = "ulimit -n 256"}), "", "", 0, c.top);
    std::string name = c.top;
    for (int i = 0; i <= 600; ++i) {
      const struct stat st = lstat(name);
      ASSERT_EQ(st.st_mode & 07777, c.mode) << name;
      ASSERT_EQ(st.st_uid, c.owner) << name;
      name += "/d";
    }
  }
}

// An unprivileged run gives a mode that its user may not read (set-group-id and sticky bits
// included) to a directory it makes without /proc: through a descriptor opened while the
// directory could still be read. An existing one that it may not read cannot be reached
// without /proc: the reason is said as it is.
TEST_F(InstallCli, UnreadableModeNeedsNoProcAsRootInMountNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const kit_test::user nobody = kit_test::unprivileged_user();
  dir.give_to(nobody);
  mkdir("old", 0311);
  ASSERT_EQ(::chown(at("old").c_str(), nobody.uid, nobody.gid), 0);
  std::string script =
      "prog=$2\n"
      "ids='--reuid=" +
      std::to_string(nobody.uid) + " --regid=" + std::to_string(nobody.gid) + " --clear-groups'\n";
  if (INSTALL_SANITIZED) {
    script += "hide='mount -t tmpfs kit-noproc /proc/$p/fd'\n";
  } else {
    script += "mount -t tmpfs kit-noproc /proc || exit 99\nhide=:\n";
  }
  script +=
      "run() { (p=$BASHPID && eval \"$hide\" && [ -z \"$(ls -A /proc/$p/fd 2>/dev/null)\" ] || "
      "exit 99\n"
      "         exec setpriv $ids bash -c 'exec -a install \"$0\" \"$@\"' \"$prog\" \"$@\"); "
      "echo \"status $?\" >&2; }\n"
      "run -d -m 3311 x\n"
      "run -d -m 3311 p/q/r\n"
      "run -d -m 3311 old\n";
  run_result r = in_mount_namespace(script);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "status 0\nstatus 0\n"
            "install: cannot change permissions of `old': Permission denied\nstatus 1\n");
  for (const char* made : {"x", "p", "p/q", "p/q/r"}) {
    EXPECT_EQ(mode_of(made), 03311u) << made;
    EXPECT_EQ(lstat(made).st_uid, nobody.uid) << made;
  }
  EXPECT_EQ(mode_of("old"), 0311u);
}

// -D walks DEST's directory part by the link rule also where it exists: another user's link on
// the way fails the operand and nothing in the directory it leads to changes, with or without a
// backup; root's own link is followed.
TEST_F(InstallCli, DashCapitalDFollowsNoOtherUsersLinkAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links away";
  const kit_test::user nobody = kit_test::unprivileged_user();
  mkdir("root", 0700);
  write("root/target", "SECRET\n", 0600);
  mkdir("shared");
  ASSERT_EQ(::chown(at("shared").c_str(), nobody.uid, nobody.gid), 0);
  symlink("../root", "shared/a");
  ASSERT_EQ(::lchown(at("shared/a").c_str(), nobody.uid, nobody.gid), 0);
  symlink("root", "mine");
  write("new", "NEW\n");
  for (const char* backup : {"", "-b"}) {
    std::vector<std::string> args = {"-D", "-m", "644", "new", "shared/a/target"};
    if (*backup != '\0') args.insert(args.begin(), backup);
    expect_run(install(args), "",
               "install: will not follow another user's symbolic link `shared/a'\n", 1, backup);
    EXPECT_EQ(names_in(at("root")), std::vector<std::string>{"target"}) << backup;
    EXPECT_EQ(read("root/target"), "SECRET\n") << backup;
    EXPECT_EQ(mode_of("root/target"), 0600u) << backup;
  }
  expect_run(install({"-D", "-b", "-m", "644", "new", "mine/target"}), "", "", 0, "root's link");
  EXPECT_EQ(read("root/target"), "NEW\n");
  EXPECT_EQ(read("root/target~"), "SECRET\n");
}

// A directory of DEST's directory part, made by -D or there before, is swapped for nobody's
// link to root's directory after the walk, before the file is made (the stand-in stops the run
// when it opens SOURCE): the file, and the backup of an old one, go into the directory the walk
// ended on, wherever that is now, and nothing in root's directory changes.
TEST_F(InstallCli, DashCapitalDMakesTheFileInTheDirectoryItWalkedAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links away";
  const kit_test::user nobody = kit_test::unprivileged_user();
  write("new", "NEW\n");
  struct SwapCase {
    const char* what;
    bool existing;                   // shared/p/q/f is there before the run
    std::vector<std::string> names;  // left in the walked directory
    bool strip = false;              // with -s: strip's directory is made there too
  } cases[] = {
      {"made", false, {"f"}},
      {"existing, -b", true, {"f", "f~"}},
      {"made, -s", false, {"f"}, true},
  };
  // The fake strip records the directory its private directory was made in.
  const std::string strip_path = fake_strip(
      "pwd -P | sed 's,/[.]install-[^/]*$,,' >> \"${0%/*}/../strip-log\"\n"
      "printf ' stripped' >> \"$1\"");
  for (const SwapCase& c : cases) {
    std::filesystem::remove_all(at("shared"));
    std::filesystem::remove_all(at("root"));
    mkdir("root", 0700);
    mkdir("root/q", 0700);
    write("root/q/f", "SECRET\n", 0600);
    mkdir("shared");
    if (c.existing) {
      mkdir("shared/p");
      mkdir("shared/p/q");
      write("shared/p/q/f", "OLD\n");
    }
    ASSERT_EQ(::chown(at("shared").c_str(), nobody.uid, nobody.gid), 0);
    symlink("../root", "shared/.link");
    ASSERT_EQ(::lchown(at("shared/.link").c_str(), nobody.uid, nobody.gid), 0);
    std::filesystem::remove(at("strip-log"));
    std::vector<std::string> args = {"-D", "-m", "4755", "new", "shared/p/q/f"};
    if (c.existing) args.insert(args.begin(), "-b");
    if (c.strip) args.insert(args.begin(), "-s");
    expect_run(install(args, {.env = {"STAND_IN_AFTER=open", "STAND_IN_NAME=new",
                                      "STAND_IN_MOVE=" + at("shared/.link"),
                                      "STAND_IN_ONTO=" + at("shared/p"),
                                      "STAND_IN_ASIDE=" + at("shared/.aside")},
                              .path = c.strip ? strip_path : std::string("/usr/bin:/bin"),
                              .stand_in_system = true}),
               "", "", 0, c.what);
    EXPECT_EQ(lstat("shared/p").st_mode & S_IFMT, S_IFLNK) << c.what << ": the swap was made";
    EXPECT_EQ(names_in(at("root/q")), std::vector<std::string>{"f"}) << c.what;
    EXPECT_EQ(read("root/q/f"), "SECRET\n") << c.what;
    EXPECT_EQ(mode_of("root/q/f"), 0600u) << c.what;
    EXPECT_EQ(names_in(at("shared/.aside/q")), c.names) << c.what;
    EXPECT_EQ(read("shared/.aside/q/f"), c.strip ? "NEW\n stripped" : "NEW\n") << c.what;
    if (c.strip) {
      EXPECT_EQ(read("strip-log"),
                std::filesystem::canonical(at("shared/.aside/q")).string() + "\n")
          << c.what;
    }
    EXPECT_EQ(mode_of("shared/.aside/q/f"), 04755u) << c.what;
    if (c.existing) {
      EXPECT_EQ(read("shared/.aside/q/f~"), "OLD\n") << c.what;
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

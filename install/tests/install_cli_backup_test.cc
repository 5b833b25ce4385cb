// End-to-end tests of install's backups: their names, numbered backups, the backup put back after
// a failed write or a signal, and a FIFO as SOURCE waited for before DEST is touched. The fixture
// is in install_cli_fixture.h.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "install_cli_fixture.h"
#include "testing/expect_run.h"
#include "testing/runner.h"
#include "testing/wait.h"

namespace {

using kit_test::command;
using kit_test::expect_run;
using kit_test::run_result;
using namespace install_test;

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
    for (const int signal : {SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, 0}) {
      // 0: all five ignored by the caller, and sent as SIGTERM.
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
                                    .shell_lines = signal == 0 ? "trap '' HUP INT PIPE QUIT TERM"
                                                   : signal == SIGQUIT ? "ulimit -c 0"
                                                                       : ""});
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

}  // namespace

#include "lib/dirchain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "lib/chdir-long.h"
#include "lib/error.h"
#include "testing/runner.h"

namespace {

constexpr uid_t kNoOwner = static_cast<uid_t>(-1);
constexpr gid_t kNoGroup = static_cast<gid_t>(-1);
constexpr char kVerbose[] = "creating directory %s";

struct Call {
  std::string name;
  mode_t mode = 0755;
  mode_t parent_mode = 0755;
  uid_t owner = kNoOwner;
  gid_t group = kNoGroup;
  bool preserve_existing = false;
  const char* verbose_format = kVerbose;
};

struct Outcome {
  bool ok = false;
  bool cwd_kept = false;  // the working directory is where the call started
  std::string err;
  int status = -1;
};

// Runs the call in a child whose working directory is `cwd`, optionally as another user.
Outcome make_in_child(const std::string& cwd, const Call& c, const kit_test::user* as = nullptr) {
  int results[2];
  if (pipe(results) != 0) return {};
  auto child = install_test::run_in_child([&] {
    program_name = "install";
    if (as != nullptr && !install_test::become(as->uid, as->gid)) _exit(3);
    std::string where = cwd;
    if (change_dir_long(where.data()) != 0) _exit(4);
    struct stat before, after;
    stat(".", &before);
    bool ok = make_dir_with_ancestors(c.name.c_str(), c.mode, c.parent_mode, c.owner, c.group,
                                      c.preserve_existing, c.verbose_format);
    stat(".", &after);
    int report[2] = {ok, before.st_ino == after.st_ino};
    if (write(results[1], report, sizeof report) != sizeof report) _exit(5);
  });
  close(results[1]);
  Outcome outcome;
  int report[2] = {};
  if (read(results[0], report, sizeof report) == sizeof report) {
    outcome.ok = report[0];
    outcome.cwd_kept = report[1];
  }
  close(results[0]);
  outcome.err = child.err;
  outcome.status = child.status;
  return outcome;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

uid_t owner_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : 0;
}

std::string verbose_lines(const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names) {
    std::string quoted;
    for (char c : name) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    lines += "install: creating directory `" + quoted + "'\n";
  }
  return lines;
}

class DirChain : public ::testing::Test {
 protected:
  Outcome make(const Call& c, const kit_test::user* as = nullptr) {
    return make_in_child(dir.path(), c, as);
  }
  std::string at(const std::string& name) const { return dir / name; }
  kit_test::temp_dir dir;
};

// gcc 12.2 at -O2 and -O3 warns that the strings of these case tables "may be used
// uninitialized" where the tables are destroyed: a false positive, as every string of a table
// is built with the table, before any is read or destroyed.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST_F(DirChain, MakesEveryMissingDirectory) {
  struct Case {
    Call call;
    std::vector<std::string> made;  // in order, as the verbose lines name them
  } cases[] = {
      {{"a/b/c"}, {"a", "a/b", "a/b/c"}},
      {{"p/q//"}, {"p", "p/q"}},   // trailing separators are not walked
      {{"p/q/r\\"}, {"p/q/r\\"}},  // p and p/q exist now; a backslash is no separator
      {{"s//t///u"}, {"s", "s//t", "s//t///u"}},
      {{"b\\c/d"}, {"b\\c", "b\\c/d"}},  // only '/' splits the chain
      {{"C:/e"}, {"C:", "C:/e"}},        // a drive prefix is a component here
      {{at("abs/x")}, {at("abs"), at("abs/x")}},
      {{"quiet/x", 0755, 0755, kNoOwner, kNoGroup, false, nullptr}, {}},
  };
  for (const Case& c : cases) {
    Outcome outcome = make(c.call);
    EXPECT_TRUE(outcome.ok) << c.call.name << outcome.err;
    EXPECT_TRUE(outcome.cwd_kept) << c.call.name;
    EXPECT_EQ(outcome.err, verbose_lines(c.made)) << c.call.name;
    for (const std::string& name : c.made)
      EXPECT_EQ(mode_of(name[0] == '/' ? name : at(name)), 0755u) << name;
  }
  EXPECT_EQ(mode_of(at("quiet/x")), 0755u);
}

TEST_F(DirChain, ExistingNamesAndFailures) {
  kit_test::write_file(at("file"), "");
  ASSERT_EQ(mkdir(at("kept").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(at("y").c_str(), 0700), 0);
  std::string too_long(300, 'n');
  struct Case {
    Call call;
    bool ok;
    std::string err;
  } cases[] = {
      {{"kept"}, true, ""},  // permission bits kept, no verbose line
      {{"file"}, false, "install: `file' exists but is not a directory\n"},
      {{"file/sub"}, false, "install: `file/sub': Not a directory\n"},
      {{""}, false, "install: `': No such file or directory\n"},
      {{"file/x/y"}, false, "install: `file/x/y': Not a directory\n"},
      {{"m/../file/sub"},
       false,
       verbose_lines({"m"}) + "install: cannot create directory `m/../file': File exists\n"},
      {{"gone/" + too_long},
       false,
       verbose_lines({"gone"}) + "install: cannot create directory `gone/" + too_long +
           "': File name too long\n"},
      // Through "..", an existing directory is walked as if missing, and the whole name is
      // reported as it is there after the walk.
      {{"x/../y"}, true, verbose_lines({"x", "x/../y"})},
      {{"x/../file"}, false, "install: cannot create directory `x/../file': File exists\n"},
      {{"file/."}, false, "install: `file/.': Not a directory\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = make(c.call);
    EXPECT_EQ(outcome.ok, c.ok) << c.call.name;
    EXPECT_EQ(outcome.err, c.err) << c.call.name;
    EXPECT_TRUE(outcome.cwd_kept) << c.call.name;
  }
  EXPECT_EQ(mode_of(at("kept")), 0700u);
  EXPECT_EQ(mode_of(at("y")), 0700u) << "an existing last directory keeps its bits";
}
// A link in the name is followed only when root or the run's user owns it, and then its target
// is walked by the same rule; another user's link fails the call, which says so.
TEST_F(DirChain, OnlyLinksOfRootOrTheRunsUserAreFollowedAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links away";
  kit_test::user nobody = kit_test::unprivileged_user();
  ASSERT_EQ(mkdir(at("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink("real", at("mine").c_str()), 0);
  ASSERT_EQ(symlink("mine", at("mine2").c_str()), 0);
  ASSERT_EQ(symlink("real", at("theirs").c_str()), 0);
  ASSERT_EQ(lchown(at("theirs").c_str(), nobody.uid, nobody.gid), 0);
  ASSERT_EQ(symlink(at("theirs").c_str(), at("through").c_str()), 0);
  ASSERT_EQ(symlink("loop", at("loop").c_str()), 0);
  struct Case {
    Call call;
    bool ok;
    std::string err;
  } cases[] = {
      {{"mine/a"}, true, verbose_lines({"mine/a"})},
      {{"mine2/b/c"}, true, verbose_lines({"mine2/b", "mine2/b/c"})},
      {{"mine", 01700}, true, ""},
      {{"theirs/x"}, false, "install: will not follow another user's symbolic link `theirs'\n"},
      {{"through/x/y"}, false, "install: will not follow another user's symbolic link `through'\n"},
      {{"theirs", 04755, 0755, 0, 0},
       false,
       "install: will not follow another user's symbolic link `theirs'\n"},
      {{"loop/x"}, false, "install: `loop/x': Too many levels of symbolic links\n"},
      {{"loop"}, false, "install: `loop': Too many levels of symbolic links\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = make(c.call);
    EXPECT_EQ(outcome.ok, c.ok) << c.call.name;
    EXPECT_EQ(outcome.err, c.err) << c.call.name;
  }
  EXPECT_EQ(mode_of(at("real")), 01700u);
  EXPECT_EQ(mode_of(at("real/a")), 0755u);
  EXPECT_EQ(mode_of(at("real/b/c")), 0755u);
  EXPECT_FALSE(kit_test::exists(at("real/x")));
}

#pragma GCC diagnostic pop

TEST_F(DirChain, SpecialBitsReachExistingDirectoriesUnlessPreserved) {
  ASSERT_EQ(mkdir(at("e").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(at("p").c_str(), 0700), 0);
  Outcome outcome = make({"e", 01777});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(mode_of(at("e")), 01777u) << "the whole mode once it holds a special bit";
  // Preserved also through ".." and under a name too long for the runtime's name rules.
  std::string too_long = "p";
  while (too_long.size() <= 258) too_long += "/.";
  for (const std::string& name :
       {std::string("p"), std::string("p/"), std::string("p/../p"), at("p"), too_long}) {
    outcome = make({name, 01777, 0755, 0, 0, true});
    EXPECT_TRUE(outcome.ok) << name;
    // Reached through "..", it is reported as -d reports it, and still left alone.
    EXPECT_EQ(outcome.err, name == "p/../p" ? verbose_lines({name}) : "") << name;
    EXPECT_EQ(mode_of(at("p")), 0700u) << name;
  }
}

// A component's last dot names the directory without it, whether it exists or is made; a
// directory so made is found under the same name again.
TEST_F(DirChain, TrailingDotNames) {
  ASSERT_EQ(mkdir(at("d").c_str(), 0755), 0);
  Outcome outcome = make({"d.", 01755});
  EXPECT_TRUE(outcome.ok) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(mode_of(at("d")), 01755u);
  for (int run = 0; run < 2; ++run) {
    outcome = make({"x./y.", 0555, 0555});
    EXPECT_TRUE(outcome.ok) << run << outcome.err;
    EXPECT_EQ(outcome.err, run == 0 ? verbose_lines({"x.", "x./y."}) : "") << run;
  }
  EXPECT_EQ(mode_of(at("x")), 0555u);
  EXPECT_EQ(mode_of(at("x/y")), 0555u);
  EXPECT_FALSE(kit_test::exists(at("x.")));
}

TEST_F(DirChain, ReadOnlyModesAsUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  kit_test::user nobody = kit_test::unprivileged_user();
  dir.give_to(nobody);
  // Without a temporary mode, a/b could not be made inside a 0555 a.
  Outcome outcome = make({"a/b/c", 0555, 0555}, &nobody);
  EXPECT_TRUE(outcome.ok) << outcome.err;
  EXPECT_EQ(outcome.err, verbose_lines({"a", "a/b", "a/b/c"}));
  for (const char* name : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(at(name)), 0555u) << name;

  // A parent mode without owner search: the parents are still walked and end with it.
  outcome = make({"w/x/y", 0755, 0600}, &nobody);
  EXPECT_TRUE(outcome.ok) << outcome.err;
  EXPECT_EQ(mode_of(at("w")), 0600u);
  chmod(at("w").c_str(), 0700);
  EXPECT_EQ(mode_of(at("w/x")), 0600u);
  chmod(at("w/x").c_str(), 0700);
  EXPECT_EQ(mode_of(at("w/x/y")), 0755u);

  // A directory it may not read still gets its special bits and its group.
  outcome = make({"u", 04311, 0755, kNoOwner, nobody.gid}, &nobody);
  EXPECT_TRUE(outcome.ok) << outcome.err;
  EXPECT_EQ(mode_of(at("u")), 04311u);
}

TEST_F(DirChain, OwnerAndGroupNeedsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories away";
  kit_test::user nobody = kit_test::unprivileged_user();
  Outcome outcome = make({"o/p/q", 02755, 02755, nobody.uid, nobody.gid});
  EXPECT_TRUE(outcome.ok) << outcome.err;
  for (const char* name : {"o", "o/p", "o/p/q"}) {
    EXPECT_EQ(mode_of(at(name)), 02755u) << name;
    EXPECT_EQ(owner_of(at(name)), nobody.uid) << name;
  }
  // An existing directory gets the owner (without -D), never with -D.
  ASSERT_EQ(mkdir(at("mine").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(at("kept").c_str(), 0755), 0);
  EXPECT_TRUE(make({"mine", 0755, 0755, nobody.uid, kNoGroup}).ok);
  EXPECT_EQ(owner_of(at("mine")), nobody.uid);
  EXPECT_EQ(mode_of(at("mine")), 0755u);
  EXPECT_TRUE(make({"kept", 0755, 0755, nobody.uid, nobody.gid, true}).ok);
  EXPECT_EQ(owner_of(at("kept")), 0u);
}

TEST_F(DirChain, FailedOwnerChangeAsUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  kit_test::user nobody = kit_test::unprivileged_user();
  dir.give_to(nobody);
  Outcome outcome = make({"r/s", 0755, 0755, 0, kNoGroup}, &nobody);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.err, verbose_lines({"r"}) +
                             "install: cannot change owner and/or group of `r': "
                             "Operation not permitted\n");
  EXPECT_FALSE(kit_test::exists(at("r/s")));
  // A parent whose group could not be given keeps the temporary mode: no set-group-id bit on
  // a directory of the wrong group.
  outcome = make({"t/u", 02755, 02755, kNoOwner, 0}, &nobody);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.err, verbose_lines({"t"}) +
                             "install: cannot change owner and/or group of `t': "
                             "Operation not permitted\n");
  EXPECT_EQ(mode_of(at("t")), 0700u);
  EXPECT_FALSE(kit_test::exists(at("t/u")));
}

TEST_F(DirChain, WithoutAWorkingDirectoryNamesAreUsedWhole) {
  ASSERT_EQ(mkdir(at("gone").c_str(), 0755), 0);
  std::string cwd = at("gone");
  auto child = install_test::run_in_child([&] {
    program_name = "install";
    if (chdir(cwd.c_str()) != 0 || rmdir(cwd.c_str()) != 0) _exit(3);
    std::string name = at("f/g/h");
    bool ok =
        make_dir_with_ancestors(name.c_str(), 0555, 0555, kNoOwner, kNoGroup, false, kVerbose);
    _exit(ok ? 0 : 4);
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err, verbose_lines({at("f"), at("f/g"), at("f/g/h")}));
  EXPECT_EQ(mode_of(at("f")), 0555u);
  EXPECT_EQ(mode_of(at("f/g")), 0555u);
}

TEST_F(DirChain, FromAWorkingDirectoryDeeperThanTheKernelTakes) {
  int fd = -1;
  std::string deep = install_test::make_deep_chain(dir.path(), 4500, 200, &fd);
  Outcome outcome = make_in_child(dir.path() + "/" + deep, {"x/y", 0500, 0500});
  EXPECT_TRUE(outcome.ok) << outcome.err;
  EXPECT_TRUE(outcome.cwd_kept) << "back in the deep working directory";
  EXPECT_EQ(outcome.err, verbose_lines({"x", "x/y"}));
  struct stat st;
  EXPECT_EQ(fstatat(fd, "x", &st, 0), 0);
  EXPECT_EQ(st.st_mode & 07777, 0500u);
  close(fd);
}

TEST_F(DirChain, InstallFromAWorkingDirectoryDeeperThanTheKernelTakes) {
  int fd = -1;
  std::string deep = install_test::make_deep_chain(dir.path(), 4500, 250, &fd);
  size_t half = deep.find('/', deep.size() / 2);
  // Two relative steps reach the deep directory, then install runs there.
  kit_test::command deep_run;
  deep_run.program = "/usr/bin/env";
  deep_run.argv = {"env",
                   "-C",
                   deep.substr(0, half),
                   "/usr/bin/env",
                   "-C",
                   deep.substr(half + 1),
                   kit_test::bin("install"),
                   "-d",
                   "-m",
                   "0500",
                   "-v",
                   "x/y"};
  deep_run.cwd = dir.path();
  kit_test::run_result result = kit_test::run(deep_run);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  std::string program = kit_test::bin("install");
  EXPECT_EQ(result.err,
            program + ": creating directory `x'\n" + program + ": creating directory `x/y'\n");
  struct stat st;
  ASSERT_EQ(fstatat(fd, "x/y", &st, 0), 0);
  EXPECT_EQ(st.st_mode & 07777, 0500u);
  ASSERT_EQ(fstatat(fd, "x", &st, 0), 0);
  EXPECT_EQ(st.st_mode & 07777, 0500u);
  close(fd);
}

TEST_F(DirChain, OddNamesNeverCrash) {
  std::string odd[] = {"////",        "\\\\", "\xff\xfe/\x80", std::string(3000, '/'),
                       "a/./././b/.", "..",   "./..//../.",    std::string(600, 'z'),
                       "::/::",       "-",    "a\nb/c\td"};
  for (const std::string& name : odd) {
    Outcome outcome = make({name});
    EXPECT_EQ(outcome.status, 0) << name;
    EXPECT_TRUE(outcome.cwd_kept) << name;
  }
  EXPECT_TRUE(kit_test::exists(at("\xff\xfe/\x80")));
  EXPECT_TRUE(kit_test::exists(at("a/b")));
}

}  // namespace

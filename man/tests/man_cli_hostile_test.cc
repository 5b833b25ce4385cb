// End-to-end tests of man on hostile ground: trees and links that other users can change, page
// names that hold shell syntax, fifos and devices named like pages, every login shell, and
// failing display stages and output. The fixture and its conventions are in man_cli_fixture.h.

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "man_cli_fixture.h"
#include "testing/expect_run.h"
#include "testing/runner.h"

namespace {

using kit_test::expect_run;
using kit_test::run_result;
using namespace man_test;

// ---- The cat page cycle ---------------------------------------------------------------------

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

// A cat page is made only from a source of root's or the run's own user: the formatter itself
// reads what a .so line below the first names, so another user's page could pull a root-only
// file (here `shadow`) into a cat page that everybody reads. Such a page, in a sticky section
// directory that everybody may write, or as another user's file in root's tree (as unpacking an
// archive as root leaves it), is formatted straight into the pager; -F says that the cat page
// cannot be written, and -d why. Root's own page in the sticky directory keeps its cat page.
TEST_F(ManCli, PageOfAnotherUserMakesNoCatPageAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own pages as another user";
  const kit_test::user nobody = kit_test::unprivileged_user();
  write("shadow", "root:SECRET:19000\n", 0600);
  const std::string page = ".TH T 1\n.SH NAME\nt \\- x\n.so " + at("shadow") + "\n";
  write("tree/man1/t.1", page);
  const std::string no_write = "Couldn't open " + cache("cat1/t.1.bz2") + " for writing.\n";
  struct Case {
    mode_t man1;
    uid_t owner;
    bool kept;
  };
  const Case cases[] = {
      {01777, nobody.uid, false},
      {0755, nobody.uid, false},
      {01777, 0, true},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.man1) + " " + std::to_string(c.owner);
    ASSERT_EQ(::chmod(tree("man1").c_str(), c.man1), 0);
    ASSERT_EQ(::chown(tree("man1/t.1").c_str(), c.owner, c.owner == 0 ? 0 : nobody.gid), 0);
    ::unlink(cache("cat1/t.1.bz2").c_str());
    const std::string shown = "[pager]\n" + formatted(page, true);
    expect_run(man({.args = {"t"}, .terminal = true}), shown, c.kept ? kFormatting : "", 0, what);
    EXPECT_EQ(exists("cache/cat1/t.1.bz2"), c.kept) << what;
    if (c.kept) {
      expect_run(man({.args = {"-F", "t"}}), "", kFormatting, 0, what);
      continue;
    }
    expect_run(man({.args = {"-F", "t"}}), "", no_write, 1, what);
    const run_result traced = man({.args = {"-d", "-d", "-F", "t"}});
    EXPECT_NE(traced.err.find("no cat page written: " + tree("man1/t.1") +
                              " belongs to another user\n" + no_write),
              std::string::npos)
        << what << "\n"
        << traced.err;
    EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{}) << what;
  }
  // The real formatter reads the root-only file: no cat page holds it.
  configure(real_commands());
  ASSERT_EQ(::chown(tree("man1/t.1").c_str(), nobody.uid, nobody.gid), 0);
  ::unlink(cache("cat1/t.1.bz2").c_str());
  expect_run(man({.args = {"-F", "t"}}), "", no_write, 1);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

// Between two ordinary users: a page of one (nobody) in root's sticky section directory, whose
// .so line names a private file of another (daemon), is never kept as that other user's cat
// page, where the first could read it; daemon's own page there is.
TEST_F(ManCli, PageOfAnotherOrdinaryUserMakesNoCatPageOfOnesOwnAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
  const passwd* daemon = getpwnam("daemon");
  if (daemon == nullptr) GTEST_SKIP() << "no user daemon here";
  const kit_test::user a{daemon->pw_uid, daemon->pw_gid};
  const kit_test::user b = kit_test::unprivileged_user();
  dir.give_to(a);
  ASSERT_EQ(::chmod(tree("man1").c_str(), 01777), 0);
  ASSERT_EQ(::chown(cache("cat1").c_str(), a.uid, a.gid), 0);
  write("private", "A's SECRET\n", 0600);
  ASSERT_EQ(::chown(at("private").c_str(), a.uid, a.gid), 0);
  const std::string page = ".TH T 1\n.so " + at("private") + "\n";
  write("tree/man1/t.1", page);
  ASSERT_EQ(::chown(tree("man1/t.1").c_str(), b.uid, b.gid), 0);
  write("tree/man1/own.1", kLsPage);
  ASSERT_EQ(::chown(tree("man1/own.1").c_str(), a.uid, a.gid), 0);
  expect_run(man({.args = {"t"}, .terminal = true, .as_user = a}),
             "[pager]\n" + formatted(page, true), "", 0);
  expect_run(man({.args = {"-F", "t"}, .as_user = a}), "",
             "Couldn't open " + cache("cat1/t.1.bz2") + " for writing.\n", 1);
  expect_run(man({.args = {"-F", "own"}, .as_user = a}), "", kFormatting, 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"own.1.bz2"});
}

// A cat page is never more readable than its source: where others may not reach the source (a
// directory above it that its group or others may not search, or whose access ACL may narrow
// that) unless that directory stands above the cat directory too, or may not read it (its mode,
// an access ACL), no cat page is written. A closed directory above both keeps the cat page.
TEST_F(ManCli, SourceThatOthersCannotReachOrReadKeepsNoCatPageAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files ACLs of other users";
  const std::string text = ".TH SEC 1\nsec page\n";
  // Each set-up has a page of its own, in a tree of its own or in the fixture's.
  auto make_tree = [&](const std::string& top, const std::string& page) {
    for (const std::string d : {"", "/man1", "/cat1"}) mkdir(top + d);
    write(top + "/man1/" + page + ".1", text);
  };
  make_tree("r", "sec");
  make_tree("q", "qsec");
  make_tree("dacl", "sec");
  make_tree("grp", "sec");
  make_tree("home", "sec");
  write("tree/man1/asec.1", text);
  write("tree/man1/gsec.1", text);
  struct Case {
    std::string what;
    std::string setup;    // a shell command run in the test's directory first
    std::string manpath;  // -M; empty: the configuration's, with `config` added
    std::string config;
    std::string page;
    std::string catdir;  // below the test's directory
    std::string why;     // what -d says; empty: the cat page is kept
  };
  const std::string unreachable = " is not reachable by everybody";
  const std::string unreadable = " is not readable by everybody";
  const Case cases[] = {
      {"section directory 0700 beside cat1", "chmod 0700 r/man1", at("r"), "", "sec", "r/cat1",
       at("r/man1/sec.1") + unreachable},
      {"tree 0750, cat directory elsewhere", "chmod 0750 q", "",
       "MANPATH " + at("q") + " " + cache() + "\n", "qsec", "cache/cat1",
       at("q/man1/qsec.1") + unreachable},
      {"ACL on the source", "setfacl -m u:nobody:--- tree/man1/asec.1", "", "", "asec",
       "cache/cat1", tree("man1/asec.1") + unreadable},
      {"ACL on the section directory", "setfacl -m u:nobody:--- dacl/man1", at("dacl"), "", "sec",
       "dacl/cat1", at("dacl/man1/sec.1") + unreachable},
      {"section directory 0705", "chmod 0705 grp/man1", at("grp"), "", "sec", "grp/cat1",
       at("grp/man1/sec.1") + unreachable},
      {"source 0604", "chmod 0604 tree/man1/gsec.1", "", "", "gsec", "cache/cat1",
       tree("man1/gsec.1") + unreadable},
      // A closed directory above both the source and the cat directory.
      {"home 0700 above both", "chmod 0700 home", at("home"), "", "sec", "home/cat1", ""},
  };
  for (const Case& c : cases) {
    configure(c.config);
    sh(c.setup);
    const std::string& name = c.page;
    std::vector<std::string> args;
    if (!c.manpath.empty()) args = {"-M", c.manpath};
    args.push_back(name);
    std::vector<std::string> preformat = args;
    preformat.insert(preformat.begin(), "-F");
    const std::string cat = at(c.catdir + "/" + name + ".1.bz2");
    if (c.why.empty()) {
      expect_run(man({.args = preformat}), "", kFormatting, 0, c.what);
      EXPECT_EQ(listing(c.catdir), std::vector<std::string>{name + ".1.bz2"}) << c.what;
      continue;
    }
    const std::string no_write = "Couldn't open " + cat + " for writing.\n";
    expect_run(man({.args = args, .terminal = true}), "[pager]\n" + formatted(text, true), "", 0,
               c.what);
    expect_run(man({.args = preformat}), "", no_write, 1, c.what);
    preformat.insert(preformat.begin(), {"-d", "-d"});
    const run_result traced = man({.args = preformat});
    EXPECT_NE(traced.err.find("no cat page written: " + c.why + "\n" + no_write), std::string::npos)
        << c.what << "\n"
        << traced.err;
    EXPECT_EQ(listing(c.catdir), std::vector<std::string>{}) << c.what;
  }
}

// A directory on the way that its group or others may write, and that is not sticky, keeps
// the cat page from being written: the tree's directory, the cat directory's parent or the
// source's directory. A sticky one, as /tmp is, is no such directory, nor is the cat directory
// itself, where everything goes through the descriptor of the walk.
TEST_F(ManCli, DirectoriesOthersMayWriteOnTheWayKeepNoCatPageUnlessStickyAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for directories of root's";
  for (const char* d : {"w", "w/tree", "w/tree/man1", "w/cache", "w/cache/cat1"}) mkdir(d);
  write("w/tree/man1/wr.1", kLsPage);
  configure("MANPATH " + at("w/tree") + " " + at("w/cache") + "\n");
  const std::string no_write = "Couldn't open " + at("w/cache/cat1/wr.1.bz2") + " for writing.\n";
  struct Case {
    std::string dir;  // below the test's directory
    mode_t mode;
    bool kept;
  };
  const Case cases[] = {
      {"w/tree", 0775, false},      {"w/tree", 01777, true},       {"w/cache", 0775, false},
      {"w/cache", 01777, true},     {"w/tree/man1", 0775, false},  {"w/tree/man1", 01777, true},
      {"w/cache/cat1", 0775, true}, {"w/cache/cat1", 01777, true},
  };
  for (const Case& c : cases) {
    const std::string what = c.dir + " " + std::to_string(c.mode);
    ::unlink(at("w/cache/cat1/wr.1.bz2").c_str());
    ASSERT_EQ(::chmod(at(c.dir).c_str(), c.mode), 0) << what;
    if (c.kept) {
      expect_run(man({.args = {"-F", "wr"}}), "", kFormatting, 0, what);
      EXPECT_EQ(listing("w/cache/cat1"), std::vector<std::string>{"wr.1.bz2"}) << what;
    } else {
      expect_run(man({.args = {"wr"}, .terminal = true}), "[pager]\n" + formatted(kLsPage, true),
                 "", 0, what);
      expect_run(man({.args = {"-F", "wr"}}), "", no_write, 1, what);
      const run_result traced = man({.args = {"-d", "-d", "-F", "wr"}});
      EXPECT_NE(traced.err.find("no cat page written: other users may change " + at(c.dir) + "\n" +
                                no_write),
                std::string::npos)
          << what << "\n"
          << traced.err;
      EXPECT_EQ(listing("w/cache/cat1"), std::vector<std::string>{}) << what;
    }
    ASSERT_EQ(::chmod(at(c.dir).c_str(), 0755), 0) << what;
  }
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
  // The page is the one opened before the link changed: the display reads that descriptor.
  expect_run(man({.args = {"-M", at("u/man"), "foo"}, .terminal = true}),
             "[pager]\n" + formatted(".TH FOO 1\nadministrator's page\n", true), "", 0);
  EXPECT_EQ(read("calls"), "2\n");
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
  const std::string start = "(echo \".pl 11i\"; /bin/cat)";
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
       failed("(echo \".pl 11i\"; /bin/false) | " + stub_path("fmt") + " | " + pager, 1),
       1},
      // The pager fails: also when the reader has gone.
      {"", {"-P", "/bin/false", "ls"}, false, "", failed(pipeline(false) + " | /bin/false", 1), 1},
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
                 tree() + " && " + pipeline(false) + " | " + stub_path("pager") +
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

// ---- Hostile names ----------------------------------------------------------------------------

// Page names that hold shell syntax, in a man tree or on the command line: the page is read from
// its descriptor, so its name never reaches the shell; it is shown, and nothing else runs.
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
  };
  const std::string shown = "[pager]\n" + formatted(kLsPage, false);
  for (const auto& name : hostile) {
    expect_run(man({.args = {name}}), shown, "", 0, name);
    nothing_ran(name);
    // On a terminal its cat page is written (through the cat directory's descriptor) and shown.
    expect_run(man({.args = {name}, .terminal = true}), "[pager]\n" + formatted(kLsPage, true),
               kFormatting, 0, name);
    nothing_ran(name);
    EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{name + ".1.bz2"}) << name;
    std::filesystem::remove(cache("cat1/" + name + ".1.bz2"));
    // Given by path.
    const std::string path = "man1/" + name + ".1";
    expect_run(man({.args = {path}, .cwd = tree()}), shown, "", 0, name);
    nothing_ran(name);
  }
  expect_run(man({.args = {"sohostile"}}), shown, "", 0);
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

// A page is read as exactly the file looked up: a path the shell would expand into other names
// (braces, '*', '?', a bracket set) never reaches the shell, so the page is shown; a lone '[' is
// no pattern and is shown too.
TEST_F(ManCli, PagePathsTheShellWouldExpandReachNoShell) {
  write("tree/man1/x{a,b}.1", ".TH XAB 1\n");
  write("tree/man1/xa.1", ".TH XA 1\n");
  write("tree/man1/xb.1", ".TH XB 1\n");
  write("tree/cat1/y*.1", "star\n");
  write("tree/cat1/y1.1", "one\n");
  write("tree/man1/q?.1", ".TH Q 1\n");
  write("tree/man1/qq.1", ".TH QQ 1\n");
  write("tree/man1/[.1", ".TH BRACKET 1\nbracket page\n");
  sh("gzip -n '" + at("tree/man1/[.1") + "'");
  expect_run(man({.args = {"-t", "x{a,b}"}}), "[troff]\n.TH XAB 1\n", "", 0);
  expect_run(man({.args = {"x{a,b}"}}), "[pager]\n" + formatted(".TH XAB 1\n", false), "", 0);
  expect_run(man({.args = {"-t", "q[?]"}}), "[troff]\n.TH Q 1\n", "", 0);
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

// errexit that the shell takes from its environment does not turn a reader that quit early into
// a failure: SHELLOPTS and BASH_ENV under bash, .zshenv under zsh (the other accepted shells read
// no such file when not interactive).
TEST_F(ManCli, ErrexitFromTheEnvironmentFailsNoDisplayWhoseReaderQuit) {
  std::string big = ".TH BIG 1\n";
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + " of a long page\n";
  write("tree/man1/big.1", big);
  write("errexit", "set -e\n");
  mkdir("zdot");
  write("zdot/.zshenv", "setopt errexit\n");
  const std::pair<std::string, std::string> settings[] = {
      {kBash, "SHELLOPTS=errexit"},
      {kBash, "BASH_ENV=" + at("errexit")},
      {"/bin/zsh", "ZDOTDIR=" + at("zdot")},
  };
  for (const auto& [shell, setting] : settings) {
    expect_run(man({.args = {"-P", "head -1", "big"}, .env = {setting}, .shell = shell}), "[fmt]\n",
               "", 0, shell + " " + setting);
  }
}

// A page is read only through the descriptor man opened once, when it read its first line: a
// fifo renamed onto the page's name at a known moment after that read (the stand-in renames it
// right before the display starts) is never opened. Plain, compressed and HTML pages, a .so
// target, a page given by path, and the typesetter's road. With a name in the pipeline the run
// would wait for a writer until its time limit.
TEST_F(ManCli, FifoPutAtAPageAfterItsFirstLineReadIsNeverOpened) {
  const std::string gz_bytes = read("tree/man1/gz.1.gz");
  struct Case {
    std::string page;  // of the tree
    std::vector<std::string> args;
    std::string at;  // the command before whose start the fifo is put in place
    std::string out;
  };
  const Case cases[] = {
      {"man1/ls.1", {"ls"}, "pager", "[pager]\n" + formatted(kLsPage, false)},
      {"man1/ls.1", {"so"}, "pager", "[pager]\n" + formatted(kLsPage, false)},
      {"man1/ls.1", {tree("man1/ls.1")}, "pager", "[pager]\n" + formatted(kLsPage, false)},
      {"man1/ls.1", {"-t", "ls"}, "troff", "[troff]\n" + std::string(kLsPage)},
      {"man1/gz.1.gz", {"gz"}, "pager", "[pager]\n" + formatted(kGzPage, false)},
      {"html1/web.1.html", {"web"}, "htmlpager", std::string("[htmlpager]\n") + kHtmlPage},
  };
  for (const Case& c : cases) {
    const std::string what = c.page + " " + c.args[0];
    sh("mkfifo '" + at("fifo") + "'");
    kit_test::command cmd = command_for(
        {.args = c.args,
         .env = {std::string("LD_PRELOAD=") + MAN_STAND_IN_SYSTEM,
                 "ASAN_OPTIONS=verify_asan_link_order=0", "STAND_IN_SWAP_FROM=" + at("fifo"),
                 "STAND_IN_SWAP_TO=" + tree(c.page), "STAND_IN_SWAP_AT=" + stub_path(c.at)}});
    cmd.timeout_ms = 30000;
    expect_run(kit_test::run(cmd), c.out, "", 0, what);
    struct stat st {};
    EXPECT_TRUE(::lstat(tree(c.page).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << what;
    ASSERT_EQ(::unlink(tree(c.page).c_str()), 0) << what;
    if (c.page == "man1/gz.1.gz")
      write("tree/man1/gz.1.gz", gz_bytes);
    else
      write("tree/" + c.page, c.page == "man1/ls.1" ? kLsPage : kHtmlPage);
  }
}

// -a compares a page with the ones shown before through descriptors, never by a name: a fifo
// renamed onto the first page's name once its display has ended (the stand-in) is never opened.
// A page equal to one shown before is still left out, a different one shown.
TEST_F(ManCli, PagesOfDashAAreComparedWithoutOpeningNamesAgain) {
  mkdir("other");
  mkdir("other/man1");
  mkdir("other/html1");
  const std::string both = tree() + ":" + at("other");
  const std::string gz_bytes = read("tree/man1/gz.1.gz");
  struct Case {
    std::string page;   // of both trees
    std::string other;  // the other tree's page; empty: the same bytes
    std::string name;
    std::string at;
    std::string out;
  };
  const Case cases[] = {
      {"man1/ls.1", "", "ls", "pager", "[pager]\n" + formatted(kLsPage, false)},
      {"man1/ls.1", ".TH LS 1\nother ls\n", "ls", "pager",
       "[pager]\n" + formatted(kLsPage, false) + "[pager]\n" +
           formatted(".TH LS 1\nother ls\n", false)},
      {"man1/gz.1.gz", "", "gz", "pager", "[pager]\n" + formatted(kGzPage, false)},
      {"html1/web.1.html", "", "web", "htmlpager", std::string("[htmlpager]\n") + kHtmlPage},
  };
  for (const Case& c : cases) {
    const std::string what = c.page + (c.other.empty() ? " same" : " different");
    const std::string original = c.page == "man1/gz.1.gz" ? gz_bytes : read("tree/" + c.page);
    write("other/" + c.page, c.other.empty() ? original : c.other);
    sh("mkfifo '" + at("fifo") + "'");
    kit_test::command cmd =
        command_for({.args = {"-a", "-M", both, c.name},
                     .env = {std::string("LD_PRELOAD=") + MAN_STAND_IN_SYSTEM,
                             "ASAN_OPTIONS=verify_asan_link_order=0",
                             "STAND_IN_SWAP_FROM=" + at("fifo"), "STAND_IN_SWAP_TO=" + tree(c.page),
                             "STAND_IN_SWAP_AT=" + stub_path(c.at), "STAND_IN_SWAP_AFTER=1"}});
    cmd.timeout_ms = 30000;
    const std::string err = c.other.empty() ? "Man page " + at("other/" + c.page) +
                                                  " is identical to " + tree(c.page) + "\n"
                                            : "";
    expect_run(kit_test::run(cmd), c.out, err, 0, what);
    struct stat st {};
    EXPECT_TRUE(::lstat(tree(c.page).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << what;
    ASSERT_EQ(::unlink(tree(c.page).c_str()), 0) << what;
    write("tree/" + c.page, original);
    ASSERT_EQ(::unlink(at("other/" + c.page).c_str()), 0) << what;
  }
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
    // A full disk, and a standard output closed at start (which man holds open on the empty
    // device, read-only, so that the write still fails).
    for (const bool closed : {false, true}) {
      kit_test::command cmd =
          command_for({.args = c.args, .program = kit_test::bin(c.argv0), .argv0 = c.argv0});
      if (closed)
        cmd.close_stdout = true;
      else
        cmd.stdout_file = "/dev/full";
      std::string what = c.argv0 + (closed ? " closed" : " full");
      for (const auto& a : c.args) what += " [" + a + "]";
      expect_run(kit_test::run(cmd), "",
                 c.argv0 + ": write error: " +
                     (closed ? "Bad file descriptor" : "No space left on device") + "\n",
                 1, what);
    }
  }
  // The pager writes to the closed standard output: its failure fails the run.
  kit_test::command display = command_for({.args = {"-P", "/bin/cat", "ls"}});
  display.close_stdout = true;
  expect_run(kit_test::run(display), "",
             "/bin/cat: write error: Bad file descriptor\n"
             "Error executing formatting or display command.\nSystem command (cd " +
                 tree() + " && " + pipeline(false) + " | /bin/cat) exited with status 1.\n",
             1, "display closed");
  // A run whose output arrived is not touched.
  expect_run(man({.args = {"-w", "ls"}}), tree("man1/ls.1\n"), "", 0);
}

}  // namespace

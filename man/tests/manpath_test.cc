#include "src/manpath.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/man-config.h"
#include "src/man-getopt.h"
#include "src/settings.h"
#include "test_support.h"
#include "testing/runner.h"
#include "testing/scoped_state.h"

namespace {

using kit_test::temp_dir;
using Strings = std::vector<std::string>;

const char* const kVariables[] = {"MANPATH", "PATH", "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};

// A relative path of exactly `length` characters, in components short enough for any file system.
std::string relative_name(size_t length) {
  std::string name(length, 'x');
  for (size_t i = 100; i + 1 < length; i += 101) name[i] = '/';
  name[0] = static_cast<char>('a' + length % 26);
  return name;
}

// Every test starts from an empty list, a clean environment and default settings, in a fresh
// fixture tree, and leaves them so.
class Manpath : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  void TearDown() override { reset_all(); }

  static void reset_all() {
    reset_manpath_for_tests();
    reset_man_getopt_for_tests();
    reset_man_config_for_tests();
  }

  // A directory of the fixture tree, made with its parents; gives its path.
  std::string dir(const std::string& rel) {
    std::string path = tmp_ / rel;
    std::filesystem::create_directories(path);
    return path;
  }
  std::string path(const std::string& rel) const { return tmp_ / rel; }

  void add_record(const char* bindir, const std::string& mandir, int mandatory) {
    dirs* d = man_test::append_new_record(settings::cfdirlist);
    snprintf(d->bindir, sizeof d->bindir, "%s", bindir);
    snprintf(d->mandir, sizeof d->mandir, "%s", mandir.c_str());
    d->mandatory = mandatory;
  }

  // A MANPATH_MAP line.
  void map(const std::string& bindir, const std::string& mandir) {
    add_record(bindir.c_str(), mandir, 0);
  }
  // A MANPATH or MANDATORY_MANPATH line.
  void mandatory(const std::string& mandir) { add_record("", mandir, 1); }

  // Builds the list afresh and gives it.
  static Strings build() {
    reset_manpath_for_tests();
    init_manpath();
    return list();
  }

  static Strings list() {
    Strings out;
    for (int i = 0; i < mandirlistlth; i++) out.emplace_back(mandirlist[i]);
    if (mandirlist != nullptr) {
      EXPECT_EQ(mandirlist[mandirlistlth], nullptr);
    }
    return out;
  }

  temp_dir tmp_;

 private:
  kit_test::scoped_env env_{kVariables};
  kit_test::scoped_cwd cwd_;
};

std::string printed() {
  ::testing::internal::CaptureStdout();
  prmanpath();
  fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST_F(Manpath, EmptyElementsStandForPathAndMandatoryDirectories) {
  std::string a = dir("a"), b = dir("b"), m = dir("mandatory");
  std::string bin = dir("tool/bin"), near = dir("tool/man");
  setenv("PATH", bin.c_str(), 1);
  mandatory(m);
  struct {
    std::string manpath;
    Strings expected;
  } cases[] = {
      {a + ";;" + b, {a, near, m, b}},
      {a + "::" + b, {a, near, m, b}},
      {a + ";:" + b, {a, near, m, b}},
      {a + ";", {a, near, m}},
      {":" + b, {near, m, b}},
      {"", {near, m}},
      {a, {a}},
      {a + ";" + b, {a, b}},
      {a + ":" + b, {a, b}},
  };
  for (const auto& c : cases) {
    setenv("MANPATH", c.manpath.c_str(), 1);
    EXPECT_EQ(build(), c.expected) << c.manpath;
  }
  unsetenv("MANPATH");
  EXPECT_EQ(build(), (Strings{near, m}));
}

TEST_F(Manpath, OptionArgumentReplacesTheEnvironment) {
  std::string a = dir("a"), b = dir("b"), m = dir("m");
  mandatory(m);
  setenv("MANPATH", a.c_str(), 1);
  std::string arg = b;
  settings::opt_manpath = arg.data();
  EXPECT_EQ(build(), Strings{b});
  // An empty argument counts too: only the derived and mandatory directories.
  char empty[] = "";
  settings::opt_manpath = empty;
  EXPECT_EQ(build(), Strings{m});
}

TEST_F(Manpath, BackslashesBecomeSlashesInTheEnvironmentToo) {
  std::string a = dir("x/a"), b = dir("x/b");
  std::string value = tmp_.path() + "\\x\\a;" + tmp_.path() + "\\x\\b";
  setenv("MANPATH", value.c_str(), 1);
  EXPECT_EQ(build(), (Strings{a, b}));
  EXPECT_STREQ(getenv("MANPATH"), (a + ";" + b).c_str());
}

TEST_F(Manpath, DirectoriesAreListedOnceAtTheirFirstPlace) {
  std::string a = dir("a"), b = dir("b");
  std::string bin = dir("t/bin"), near = dir("t/man");
  setenv("PATH", (bin + ":" + bin).c_str(), 1);
  mandatory(near);
  mandatory(a);
  setenv("MANPATH", (a + ";" + b + ";" + a + "/;;" + b).c_str(), 1);
  // a/ is another spelling and stays; byte-for-byte comparison decides.
  EXPECT_EQ(build(), (Strings{a, b, a + "/", near}));
}

TEST_F(Manpath, WhatIsNoDirectoryIsLeftOut) {
  std::string a = dir("a");
  kit_test::write_file(path("file"), "x");
  std::string dotted = dir("p/q") + "/../q";  // exists, but holds "/../"
  setenv("MANPATH", (path("missing") + ";" + path("file") + ";" + dotted + ";" + a).c_str(), 1);
  EXPECT_EQ(build(), Strings{a});
}

TEST_F(Manpath, RelativeDirectoriesAreMadeAbsolute) {
  std::string work = dir("work"), wm = dir("work/man"), top = dir("man");
  dir("work/sub");
  ASSERT_EQ(chdir(work.c_str()), 0);
  setenv("MANPATH", "man;./man;../man;sub/../man;nothere", 1);
  EXPECT_EQ(build(), (Strings{wm, top}));

  // Climbing past the root stays at the root, and no "//" is made there.
  ASSERT_EQ(chdir("/"), 0);
  std::string rel = tmp_.path().substr(1);  // tmp/kit-test-...
  setenv("MANPATH", (rel + "/man;../../" + rel + "/work/man").c_str(), 1);
  EXPECT_EQ(build(), (Strings{top, wm}));
}

TEST_F(Manpath, PathDirectoriesFindTheirManDirectoryNearby) {
  // Each tree holds the candidate it should give and the ones that come later in the order.
  std::string c1 = dir("c1/bin/man");
  dir("c1/bin/MAN"), dir("c1/man");
  std::string c2 = dir("c2/bin/MAN");
  dir("c2/man");
  std::string c3 = dir("c3/man");
  dir("c3/man1");
  dir("c4/bin"), dir("c4/man1");
  std::string c4 = path("c4");
  dir("c5/bin"), dir("c5/man8");
  std::string c5 = path("c5");
  dir("c6/bin"), dir("c6/man2");
  kit_test::write_file(path("c6/man"), "not a directory");
  std::string pathvar;
  for (const char* tree : {"c1", "c2", "c3", "c4", "c5", "c6"})
    pathvar.append(pathvar.empty() ? "" : ":").append(path(std::string(tree) + "/bin"));
  setenv("PATH", pathvar.c_str(), 1);
  EXPECT_EQ(build(), (Strings{c1, c2, c3, c4, c5}));

  // PATH is a POSIX list: ';' separates nothing there.
  setenv("PATH", (path("c1/bin") + ";" + path("c2/bin")).c_str(), 1);
  EXPECT_EQ(build(), Strings{});
}

TEST_F(Manpath, ConfigurationMapAndNoautopath) {
  std::string bin = dir("t/bin"), near = dir("t/man"), mapped = dir("mapped");
  std::string other = dir("o/bin"), other_near = dir("o/man");
  setenv("PATH", (bin + ":" + other).c_str(), 1);
  map(bin, mapped);
  map(bin, near);  // only the first map line of a directory counts
  EXPECT_EQ(build(), (Strings{mapped, other_near}));
  settings::noautopath = 1;
  EXPECT_EQ(build(), Strings{mapped});
}

TEST_F(Manpath, LocaleSubdirectories) {
  std::string d = dir("d");
  for (const char* sub : {"de_DE.UTF-8", "de_DE", "de", "fr", "sys"}) dir(std::string("d/") + sub);
  setenv("MANPATH", d.c_str(), 1);
  struct {
    std::vector<std::pair<const char*, const char*>> env;
    Strings subdirs;
  } cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, {"de_DE.UTF-8", "de_DE", "de", ""}},
      {{{"LANG", "de_DE"}}, {"de_DE", "de", ""}},
      {{{"LANG", "de"}}, {"de", ""}},
      {{{"LANG", "de_AT.UTF-8"}}, {"de", ""}},
      {{{"LANGUAGE", "fr;de"}}, {"fr", "de", ""}},
      {{{"LANGUAGE", "fr:de"}}, {"fr", "de", ""}},
      // LANG is no list on this system's notation: only ';' cuts it.
      {{{"LANG", "fr:de"}}, {"fr", ""}},
      {{{"LC_ALL", "fr"}, {"LC_MESSAGES", "de"}, {"LANG", "de_DE"}}, {"fr", "de", "de_DE", ""}},
      // A variable set to the empty string enters the directory itself at its place.
      {{{"LC_ALL", ""}, {"LANG", "de"}}, {"", "de"}},
      {{{"LANG", "C"}}, {""}},
  };
  for (const auto& c : cases) {
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    Strings expected;
    for (const std::string& s : c.subdirs) expected.push_back(s.empty() ? d : d + "/" + s);
    EXPECT_EQ(build(), expected) << c.env.front().first << "=" << c.env.front().second;
    for (const auto& e : c.env) unsetenv(e.first);
  }
}

TEST_F(Manpath, OtherSystemOnlyItsSubdirectories) {
  std::string d1 = dir("d1"), d2 = dir("d2"), s1 = dir("d1/sys");
  dir("d1/de");
  setenv("LANG", "de", 1);
  setenv("MANPATH", (d1 + ";" + d2).c_str(), 1);
  settings::alt_system = 1;
  settings::alt_system_name = strdup("sys");
  EXPECT_EQ(build(), Strings{s1});
  free(settings::alt_system_name);
  settings::alt_system_name = strdup("");
  EXPECT_EQ(build(), (Strings{d1, d2}));
  free(settings::alt_system_name);
  settings::alt_system_name = nullptr;
  EXPECT_EQ(build(), (Strings{d1, d2}));
}

TEST_F(Manpath, LengthLimits) {
  // The candidate with a locale part is built in 512 bytes; a plain absolute one has no limit.
  std::string longdir = tmp_.path() + "/";
  while (longdir.size() < 520) longdir += "abcdefghi/";
  longdir.pop_back();
  std::filesystem::create_directories(longdir);
  std::filesystem::create_directories(longdir + "/de");
  setenv("MANPATH", longdir.c_str(), 1);
  setenv("LANG", "de", 1);
  EXPECT_EQ(build(), Strings{longdir});

  // A relative directory: the working directory, the name and the locale part must fit.
  ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  size_t room = 512 - tmp_.path().size() - 3;  // cwd + "/" + name + "/" + lang + NUL
  struct {
    size_t length;
    Strings subdirs;
  } cases[] = {{room - 2, {"/de", ""}}, {room - 1, {""}}, {room, {""}}, {room + 1, {}}};
  for (const auto& c : cases) {
    std::string name = relative_name(c.length);
    std::filesystem::create_directories(tmp_ / name + "/de");
    setenv("MANPATH", name.c_str(), 1);
    Strings expected;
    for (const std::string& s : c.subdirs) expected.push_back(tmp_ / name + s);
    EXPECT_EQ(build(), expected) << c.length;
  }
}

// However many directories there are, the list holds each once, in order, null-terminated
// (list() checks the terminator), whichever side of a growth step the count falls on.
TEST_F(Manpath, KeepsEveryDirectoryOfALongList) {
  Strings all;
  for (int i = 0; i < 250; i++) all.push_back(dir(std::string("m").append(std::to_string(i))));
  for (int count : {1, 99, 100, 101, 199, 200, 201, 250}) {
    const Strings head(all.begin(), all.begin() + count);
    std::string joined;
    for (const auto& s : head) joined += (joined.empty() ? "" : ";") + s;
    // Every directory named again at the end is still listed once.
    setenv("MANPATH", (joined + ";" + joined).c_str(), 1);
    EXPECT_EQ(build(), head) << count;
    EXPECT_EQ(printed(), joined + "\n") << count;
  }
}

TEST_F(Manpath, BuiltOncePerRun) {
  std::string a = dir("a"), b = dir("b");
  setenv("MANPATH", a.c_str(), 1);
  init_manpath();
  setenv("MANPATH", b.c_str(), 1);
  init_manpath();
  EXPECT_EQ(list(), Strings{a});
}

TEST_F(Manpath, NothingFoundLeavesTheListUnallocated) {
  setenv("MANPATH", path("none").c_str(), 1);
  EXPECT_EQ(build(), Strings{});
  EXPECT_EQ(mandirlist, nullptr);
  EXPECT_EQ(printed(), "\n");
}

TEST_F(Manpath, PrintedListKeepsSemicolons) {
  std::string a = dir("m1"), b = dir("m2");
  setenv("MANPATH", (a + ":" + b).c_str(), 1);
  init_manpath();
  EXPECT_EQ(printed(), a + ";" + b + "\n");
}

TEST_F(Manpath, DebugMessages) {
  std::string m = dir("m"), mapped = dir("mapped");
  std::string bin = dir("t/bin"), near = dir("t/man");
  std::string lonely = dir("l/bin");
  std::string other = dir("o/bin");
  map(other, mapped);
  mandatory(m);
  mandatory(near);
  setenv("PATH", (bin + ":" + lonely + ":" + other + ":" + path("gone")).c_str(), 1);
  setenv("MANPATH", (";" + m).c_str(), 1);
  settings::debug = 1;
  ::testing::internal::CaptureStderr();
  init_manpath();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "\npath directory " + bin + " is not in the config file\n" +
                     "but there is a man directory nearby\n" + "adding " + near + " to manpath\n" +
                     "\npath directory " + lonely + " is not in the config file\n" +
                     "and we found no man directory nearby\n" + "\npath directory " + other +
                     " is in the config file\n" + "adding " + mapped + " to manpath\n" +
                     "\npath directory " + path("gone") + " is not in the config file\n" +
                     "and we found no man directory nearby\n" +
                     "\nadding mandatory man directories\n\n" + "adding " + m + " to manpath\n");
  EXPECT_EQ(list(), (Strings{near, mapped, m}));

  // NOAUTOPATH: the PATH directory line stands alone, without a verdict.
  reset_man_config_for_tests();
  settings::noautopath = 1;
  setenv("PATH", lonely.c_str(), 1);
  setenv("MANPATH", "", 1);
  reset_manpath_for_tests();
  ::testing::internal::CaptureStderr();
  init_manpath();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\npath directory " + lonely + " \nadding mandatory man directories\n\n");

  settings::debug = 0;
  ::testing::internal::CaptureStderr();
  build();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace

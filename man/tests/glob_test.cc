#include "src/glob.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/util-memory.h"
#include "testing/child.h"
#include "testing/runner.h"
#include "testing/scoped_state.h"

namespace {

using kit_test::temp_dir;
using kit_test::write_file;

// Takes a list from glob_filename/glob_vector apart and releases it.
std::vector<std::string> take(char** list) {
  std::vector<std::string> names;
  for (char** p = list; *p != nullptr; ++p) names.emplace_back(*p);
  glob_release(list);
  return names;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The entry names of a directory in the order the platform yields them.
std::vector<std::string> read_order(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (const dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  return names;
}

TEST(GlobMatch, PatternsAgainstNames) {
  struct Case {
    const char* pattern;
    const char* text;
    int dot_special;
    int expected;
  } cases[] = {
      // Plain characters, byte for byte.
      {"ls.1", "ls.1", 1, 1},
      {"ls.1", "LS.1", 1, 0},
      {"ls.1", "ls.10", 1, 0},
      {"ls.10", "ls.1", 1, 0},
      {"", "", 1, 1},
      {"", "a", 1, 0},
      // '?' and '*'.
      {"ls.?", "ls.1", 1, 1},
      {"ls.?", "ls.", 1, 0},
      {"ls.1*", "ls.1", 1, 1},
      {"ls.1*", "ls.1.gz", 1, 1},
      {"ls.1*", "ls.2", 1, 0},
      {"*", "", 1, 1},
      {"*.gz", "ls.1.gz", 1, 1},
      {"*.gz", "ls.1.gzx", 1, 0},
      {"*?", "", 1, 0},
      {"*??", "ab", 1, 1},
      {"*??", "a", 1, 0},
      {"a*b*c", "axxbyyc", 1, 1},
      {"a*b*c", "axxbyy", 1, 0},
      {"***x", "abx", 1, 1},
      // The leading dot: only '*' and '?' at a name's first character, only with dot_special.
      {"*", ".hidden", 1, 0},
      {"*", ".hidden", 0, 1},
      {"?hidden", ".hidden", 1, 0},
      {"?hidden", ".hidden", 0, 1},
      {".*", ".hidden", 1, 1},
      {"[.]hidden", ".hidden", 1, 1},
      {"[!a]*", ".hidden", 1, 1},
      {"x*", "x.y", 1, 1},
      {"*.y", "x.y", 1, 1},
      // '\' quoting.
      {"a\\*b", "a*b", 1, 1},
      {"a\\*b", "axb", 1, 0},
      {"\\?", "?", 1, 1},
      {"*\\*", "ab*", 1, 1},
      {"*\\*", "ab", 1, 0},
      // A lone '\' at the end never matches, and nothing past it is read.
      {"a\\", "a", 1, 0},
      {"a\\", "a\\", 1, 0},
      {"*\\", "a\\", 1, 0},
      {"*\\", "", 1, 0},
      {"a*\\", "abc", 1, 0},
      // Bracket sets.
      {"[a-c]x", "ax", 1, 1},
      {"[a-c]x", "bx", 1, 1},
      {"[a-c]x", "cx", 1, 1},
      {"[a-c]x", "dx", 1, 0},
      {"[!a]*", "abc", 1, 0},
      {"[!a]*", "bcd", 1, 1},
      {"[]x]", "]", 1, 1},
      {"[]x]", "x", 1, 1},
      {"[]x]", "y", 1, 0},
      {"[!]x]", "y", 1, 1},
      {"[!]x]", "]", 1, 0},
      {"[abc", "a", 1, 0},
      {"[abc", "[abc", 1, 0},
      {"[a", "a", 1, 0},
      {"[a-", "a", 1, 0},
      {"[a\\", "a", 1, 0},
      {"[a-\\", "a", 1, 0},
      {"[b\\", "a", 1, 0},
      {"[\\]]", "]", 1, 1},
      {"[a\\]]x", "]x", 1, 1},
      {"[a\\]]x", "ax", 1, 1},
      {"[a\\]]", "a]", 1, 0},
      {"[A-\\]]", "]", 1, 1},
      {"[A-\\]]", "b", 1, 0},
      {"[x]", "", 1, 0},
      {"*[0-9]", "ls.1", 1, 1},
      {"*[0-9]", "ls.x", 1, 0},
      {"*[0-9", "ls.1", 1, 0},
      // Ranges compare signed bytes: a high byte lies below every ASCII character.
      {"[\x01-z]", "\xe9", 1, 0},
      {"[\x80-a]", "\xe9", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text, c.dot_special), c.expected)
        << "pattern " << c.pattern << " text " << c.text << " dot " << c.dot_special;
  }
}

// Many '*' against a long name that almost matches: every pair of positions is tried at most
// once, so this ends at once instead of after hours. The answers stay those of the full search.
TEST(GlobMatch, ManyStarsStayQuick) {
  std::string stars_and_x;
  for (int i = 0; i < 10; ++i) stars_and_x += "*\\*";
  const std::string name(400, '*');
  EXPECT_EQ(glob_match((stars_and_x + "x").c_str(), name.c_str(), 1), 0);
  EXPECT_EQ(glob_match(stars_and_x.c_str(), name.c_str(), 1), 1);
  EXPECT_EQ(glob_match((stars_and_x + "x").c_str(), (name + "x").c_str(), 1), 1);
  const std::string a_pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*b";
  EXPECT_EQ(glob_match(a_pattern.c_str(), std::string(300, 'a').c_str(), 1), 0);
  EXPECT_EQ(glob_match(a_pattern.c_str(), (std::string(300, 'a') + "b").c_str(), 1), 1);
  EXPECT_EQ(glob_match("*[ab]*[ab]*[ab]*c", std::string(300, 'a').c_str(), 1), 0);
}

TEST(GlobPatternP, WildcardTest) {
  struct Case {
    const char* pattern;
    int expected;
  } cases[] = {
      {"", 0},      {"ls.1", 0}, {"/usr/man/", 0}, {"ls.*", 1},       {"ls.?", 1},     {"[abc]", 1},
      {"[abc", 0},  {"abc]", 0}, {"a\\*b", 0},     {"a\\?", 0},       {"a\\[b]", 0},   {"a\\", 0},
      {"\\\\*", 1}, {"x[", 0},   {"[]", 1},        {"/opt/*/man", 1}, {"a\\]b[c]", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_pattern_p(c.pattern), c.expected) << c.pattern;
}

// A small man tree:
//   m/man1/{ls.1, ls.1.gz, ls.10, LS.1, cat.1}   m/man3/ls.1   m/man5/cat.5   m/plain
//   d/{.hidden, a, a*b, ab, bx}
class GlobTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // No listing kept from an earlier test.
    reset_glob_for_tests();
    for (const char* dir : {"m", "m/man1", "m/man3", "m/man5", "d"}) {
      ASSERT_EQ(mkdir((tmp_ / dir).c_str(), 0755), 0) << dir;
    }
    for (const char* file :
         {"m/man1/ls.1", "m/man1/ls.1.gz", "m/man1/ls.10", "m/man1/LS.1", "m/man1/cat.1",
          "m/man3/ls.1", "m/man5/cat.5", "m/plain", "d/.hidden", "d/a", "d/a*b", "d/ab", "d/bx"}) {
      write_file(tmp_ / file, "x\n");
    }
  }

  // The full paths of the fixture names, sorted.
  std::vector<std::string> paths(std::vector<std::string> names) const {
    for (std::string& n : names) n = tmp_ / n;
    return sorted(names);
  }

  void TearDown() override { reset_glob_for_tests(); }

  temp_dir tmp_;
};

TEST_F(GlobTree, FilenamePatterns) {
  struct Case {
    std::string pattern;            // below the tree
    std::vector<std::string> hits;  // below the tree; the order is checked elsewhere
  } cases[] = {
      {"m/man1/ls.1*", {"m/man1/ls.1", "m/man1/ls.1.gz", "m/man1/ls.10"}},
      {"m/man1/ls.1", {"m/man1/ls.1"}},
      {"m/man1/zz*", {}},
      {"m/man1/nothere", {}},
      {"m/man1/LS.*", {"m/man1/LS.1"}},
      // A set is no wildcard for the leading-dot rule: "." and ".." come too.
      {"m/man1/[!l]*", {"m/man1/.", "m/man1/..", "m/man1/LS.1", "m/man1/cat.1"}},
      {"m/*/ls.1", {"m/man1/ls.1", "m/man3/ls.1"}},
      {"m/man?/cat.*", {"m/man1/cat.1", "m/man5/cat.5"}},
      {"m/*/*.5", {"m/man5/cat.5"}},
      {"*/man3/ls.1", {"m/man3/ls.1"}},
      {"d/*", {"d/a", "d/a*b", "d/ab", "d/bx"}},
      {"d/[.]hidden", {"d/.hidden"}},
      {"d/?hidden", {}},
      {"d/a\\*b", {"d/a*b"}},
      {"d/[a-b]?", {"d/ab", "d/bx"}},
      {"d/a*", {"d/a", "d/a*b", "d/ab"}},
      {"d/a\\", {}},
      {"d/[ab", {}},
  };
  for (const Case& c : cases) {
    char** list = glob_filename((tmp_ / c.pattern).c_str());
    ASSERT_NE(list, nullptr) << c.pattern;
    ASSERT_NE(list, glob_cannot_open) << c.pattern;
    EXPECT_EQ(sorted(take(list)), paths(c.hits)) << c.pattern;
  }
}

TEST_F(GlobTree, DotNamesNeedTheDot) {
  char** list = glob_filename((tmp_ / "d/.*").c_str());
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list, glob_cannot_open);
  // The platform lists "." and ".." too.
  EXPECT_EQ(sorted(take(list)), paths({"d/.", "d/..", "d/.hidden"}));
}

TEST_F(GlobTree, CannotOpen) {
  const char* patterns[] = {
      "none/x*",      // no such directory
      "m/plain/x*",   // not a directory
      "m/zz*/ls.1",   // the directory part matches nothing
      "none/*/ls.1",  // nothing to expand the directory part in
      "m/*/zz*/x",    // matched directories hold no zz*
  };
  for (const char* p : patterns) {
    EXPECT_EQ(glob_filename((tmp_ / p).c_str()), glob_cannot_open) << p;
  }
  EXPECT_EQ(glob_vector("*", (tmp_ / "none").c_str()), glob_cannot_open);
}

TEST_F(GlobTree, DirectoryPartAlone) {
  // A pattern ending in '/' without wildcards is itself, existing or not.
  for (std::string p : {tmp_ / "foo/", tmp_ / "m/", std::string("/")}) {
    char** list = glob_filename(p.c_str());
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list, glob_cannot_open);
    EXPECT_EQ(take(list), std::vector<std::string>{p});
  }
  char** empty = glob_filename("");
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(empty, glob_cannot_open);
  EXPECT_EQ(take(empty), std::vector<std::string>{""});

  // With a wildcard in the directory part: the matching directories, a plain file skipped.
  char** dirs = glob_filename((tmp_ / "m/*/").c_str());
  ASSERT_NE(dirs, nullptr);
  ASSERT_NE(dirs, glob_cannot_open);
  EXPECT_EQ(sorted(take(dirs)), paths({"m/man1/", "m/man3/", "m/man5/"}));
}

TEST_F(GlobTree, DirectoryWithTrailingSlashIsNotDoubled) {
  std::string dir = tmp_ / "m/man3/";
  char** names = glob_vector("ls*", dir.c_str());
  ASSERT_NE(names, nullptr);
  ASSERT_NE(names, glob_cannot_open);
  EXPECT_EQ(take(glob_dir_to_array(dir.c_str(), names)), std::vector<std::string>{dir + "ls.1"});

  // An empty directory keeps the names bare (the very same list).
  char** bare = glob_vector("ls*", (tmp_ / "m/man3").c_str());
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(glob_dir_to_array("", bare), bare);
  EXPECT_EQ(take(bare), std::vector<std::string>{"ls.1"});

  // A doubled slash after a wildcard directory level gives each path once.
  char** twice = glob_filename((tmp_ / "m/*//ls.1").c_str());
  ASSERT_NE(twice, nullptr);
  ASSERT_NE(twice, glob_cannot_open);
  EXPECT_EQ(sorted(take(twice)), paths({"m/man1/ls.1", "m/man3/ls.1"}));
}

TEST_F(GlobTree, NamesComeInReverseReadingOrder) {
  const std::string dir = tmp_ / "m/man1";
  std::vector<std::string> yielded;
  for (const std::string& n : read_order(dir)) {
    if (n[0] != '.') yielded.push_back(n);
  }
  std::reverse(yielded.begin(), yielded.end());
  EXPECT_EQ(take(glob_vector("*", dir.c_str())), yielded);

  // Directory by directory, each in reverse reading order, directories in expansion order.
  std::vector<std::string> expected;
  std::vector<std::string> level;
  for (const std::string& n : read_order(tmp_ / "m")) {
    if (n.rfind("man", 0) == 0) level.push_back(n);
  }
  std::reverse(level.begin(), level.end());
  for (const std::string& sub : level) {
    std::vector<std::string> names;
    for (const std::string& n : read_order(tmp_ / "m" + "/" + sub)) {
      if (n[0] != '.') names.push_back(tmp_ / "m/" + sub + "/" + n);
    }
    expected.insert(expected.end(), names.rbegin(), names.rend());
  }
  char** all = glob_filename((tmp_ / "m/man*/*").c_str());
  ASSERT_NE(all, nullptr);
  ASSERT_NE(all, glob_cannot_open);
  EXPECT_EQ(take(all), expected);
}

TEST_F(GlobTree, RelativePatternGivesBareNames) {
  char** list = nullptr;
  char** nested = nullptr;
  {
    kit_test::scoped_cwd in_man1(tmp_ / "m/man1");
    list = glob_filename("ls.1*");
    nested = glob_filename("../*/cat.?");
  }
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list, glob_cannot_open);
  EXPECT_EQ(sorted(take(list)), (std::vector<std::string>{"ls.1", "ls.1.gz", "ls.10"}));
  ASSERT_NE(nested, nullptr);
  ASSERT_NE(nested, glob_cannot_open);
  EXPECT_EQ(sorted(take(nested)), (std::vector<std::string>{"../man1/cat.1", "../man5/cat.5"}));
}

// Sets a directory's times long back (always the same), as for a tree that has settled; its
// listing is then kept for later expansions.
void settle(const std::string& dir) {
  timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0) << dir;
}

// Sets a directory's times an hour ahead of the clock, as for a directory whose entries are
// changing (or a clock behind the file system's): however slowly the test runs, the expansions
// that follow see it as not yet settled, and its listing is not kept.
void unsettle(const std::string& dir) {
  timespec times[2];
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec += 3600;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0) << dir;
}

std::vector<std::string> expand(const std::string& pattern) {
  char** list = glob_filename(pattern.c_str());
  if (list == nullptr || list == glob_cannot_open) return {"(no list)"};
  return sorted(take(list));
}

// The directory reads that an expansion made.
int reads_of(const std::string& pattern, std::vector<std::string>* names = nullptr) {
  const int before = glob_directory_reads;
  std::vector<std::string> got = expand(pattern);
  if (names != nullptr) *names = got;
  return glob_directory_reads - before;
}

// A settled directory is read once and its listing used again, but every change to it shows:
// a name added or removed, the directory replaced by another under the same name.
TEST_F(GlobTree, KeptListingsFollowTheDirectory) {
  const std::string man1 = tmp_ / "m/man1";
  std::vector<std::string> names;
  // Not settled: read for every expansion, and the names still come out whole.
  unsettle(man1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reads_of(man1 + "/ls.1*", &names), 1);
    EXPECT_EQ(names, paths({"m/man1/ls.1", "m/man1/ls.1.gz", "m/man1/ls.10"}));
  }

  settle(man1);
  EXPECT_EQ(reads_of(man1 + "/ls.1*", &names), 1);
  EXPECT_EQ(names, paths({"m/man1/ls.1", "m/man1/ls.1.gz", "m/man1/ls.10"}));
  EXPECT_EQ(reads_of(man1 + "/ls.1", &names), 0);
  EXPECT_EQ(names, paths({"m/man1/ls.1"}));
  EXPECT_EQ(reads_of(man1 + "/*", &names), 0);
  EXPECT_EQ(names.size(), 5u);

  write_file(man1 + "/ls.1.bz2", "x\n");
  EXPECT_EQ(reads_of(man1 + "/ls.1*", &names), 1);
  EXPECT_EQ(names, paths({"m/man1/ls.1", "m/man1/ls.1.bz2", "m/man1/ls.1.gz", "m/man1/ls.10"}));

  settle(man1);
  EXPECT_EQ(reads_of(man1 + "/ls.1*"), 1);
  ASSERT_EQ(unlink((man1 + "/ls.10").c_str()), 0);
  EXPECT_EQ(reads_of(man1 + "/ls.1*", &names), 1);
  EXPECT_EQ(names, paths({"m/man1/ls.1", "m/man1/ls.1.bz2", "m/man1/ls.1.gz"}));

  // Another directory under the same name, with the same modification time.
  settle(man1);
  EXPECT_EQ(reads_of(man1 + "/cat.*", &names), 1);
  EXPECT_EQ(names, paths({"m/man1/cat.1"}));
  ASSERT_EQ(rename(man1.c_str(), (tmp_ / "m/man1.old").c_str()), 0);
  ASSERT_EQ(mkdir(man1.c_str(), 0755), 0);
  write_file(man1 + "/cat.9", "x\n");
  settle(man1);
  settle(tmp_ / "m/man1.old");
  EXPECT_EQ(reads_of(man1 + "/cat.*", &names), 1);
  EXPECT_EQ(names, paths({"m/man1/cat.9"}));

  // Times moved ahead again: no longer the kept listing's, and not kept either.
  unsettle(man1);
  EXPECT_EQ(reads_of(man1 + "/cat.*"), 1);
  EXPECT_EQ(reads_of(man1 + "/cat.*", &names), 1);
  EXPECT_EQ(names, paths({"m/man1/cat.9"}));

  // Dropping the kept listings (the reset hook) makes the next expansion read again.
  settle(man1);
  EXPECT_EQ(reads_of(man1 + "/cat.*"), 1);
  EXPECT_EQ(reads_of(man1 + "/cat.*"), 0);
  reset_glob_for_tests();
  EXPECT_EQ(glob_directory_reads, 0);
  EXPECT_EQ(reads_of(man1 + "/cat.*"), 1);

  // A directory that went away cannot be opened any more.
  ASSERT_EQ(rename(man1.c_str(), (tmp_ / "m/man1.new").c_str()), 0);
  EXPECT_EQ(expand(man1 + "/cat.*"), std::vector<std::string>{"(no list)"});
}

// Memory that runs out inside the wildcard code makes the expansion absent (a match, "no
// match"); no exception leaves it. Run in a child, where every allocation of operator new fails.
TEST(GlobMemory, ExhaustionGivesAbsentAndNoException) {
  temp_dir dir;
  for (const char* name : {"ls.1", "ls.1.gz", "cp.1"}) write_file(dir / name, "x\n");
  const std::string pattern = dir / "*.1*";
  const kit_test::child_outcome o = kit_test::run_in_child([&] {
    refuse_allocations_for_tests([](size_t) { return true; });
    char** expanded = glob_filename(pattern.c_str());
    char** scanned = glob_vector("l*.1*", dir.path().c_str());
    const int matched = glob_match("*.1*", "ls.1", 1);
    refuse_allocations_for_tests(nullptr);
    fprintf(stderr, "%s %s %d\n", expanded == nullptr ? "absent" : "list",
            scanned == nullptr ? "absent" : "list", matched);
  });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "absent absent 0\n");
  // With memory the same calls find the names.
  EXPECT_EQ(sorted(take(glob_filename(pattern.c_str()))),
            (std::vector<std::string>{dir / "cp.1", dir / "ls.1", dir / "ls.1.gz"}));
}

TEST(GlobRelease, IgnoresNonLists) {
  glob_release(nullptr);
  glob_release(glob_cannot_open);
  EXPECT_EQ(glob_cannot_open[0], nullptr);
}

}  // namespace

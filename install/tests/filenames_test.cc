/*
 * Checks the name helpers of lib/filenames against tables of cases: the last component, dropping
 * trailing slashes, the parent name, joining, the exe-suffix rules judged against files in a
 * fixture tree, and whether two names are one directory entry. Each table is walked in one loop,
 * and a failure is tagged with the row's input. Allocated results of parent_dir_name,
 * join_file_name and complete_exe_suffix are held by owned_text or handed to free. The suffix
 * tests set errno to a marker before each call, so the judging functions must leave errno as they
 * found it.
 */
#include "lib/filenames.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib/checked_alloc.h"
#include "lib/error.h"
#include "testing/exe_tree.h"
#include "testing/runner.h"
#include "testing/scoped_state.h"

namespace {

using owned_text = owned<char>;

// Exactly two leading slashes form their own root: "//a" has parent "//", while "/a" and "///a"
// both have parent "/". The base keeps its trailing slashes ("a/b//" gives "b//"), and dropping
// leaves a name made only of slashes as it is.
TEST(NameOperations, ComponentTrailingSlashesAndParent) {
  struct Case {
    const char* name;
    const char* base;
    const char* dropped;
    const char* parent;
  } cases[] = {
      {"a", "a", "a", "."},
      {"a/b", "b", "a/b", "a"},
      {"a/b//", "b//", "a/b", "a"},
      {"a//b", "b", "a//b", "a"},
      // On Linux '\' and ':' are ordinary bytes: no separator, no drive prefix.
      {"a\\b", "a\\b", "a\\b", "."},
      {"a\\b\\", "a\\b\\", "a\\b\\", "."},
      {"/a", "a", "/a", "/"},
      {"//a", "a", "//a", "//"},
      {"///a", "a", "///a", "/"},
      {"/", "/", "/", "/"},
      {"//", "//", "//", "//"},
      {"\\\\", "\\\\", "\\\\", "."},
      {"///", "/", "///", "/"},
      {"C:a", "C:a", "C:a", "."},
      {"C:/a", "a", "C:/a", "C:"},
      {"C:\\a\\b", "C:\\a\\b", "C:\\a\\b", "."},
      {"C:", "C:", "C:", "."},
      {"C://a", "a", "C://a", "C:"},
      {"::", "::", "::", "."},
      {"", "", "", "."},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(base_component(c.name), c.base) << c.name;
    std::string copy = c.name;
    bool dropped = drop_trailing_slashes(copy.data());
    EXPECT_STREQ(copy.c_str(), c.dropped) << c.name;
    // The returned flag is true exactly when the copy changed: "a/b//" gives true, "/" and "///"
    // give false.
    EXPECT_EQ(dropped, std::string(c.name) != c.dropped) << c.name;
    EXPECT_STREQ(owned_text(parent_dir_name(c.name)).get(), c.parent) << c.name;
  }
}

// Trailing slashes are not counted ("ab//" gives 2), but a component made only of slashes counts
// them all ("//" gives 2). A backslash is an ordinary byte, so the two-byte "\/" gives 1.
TEST(NameOperations, ComponentLength) {
  struct Case {
    const char* component;
    size_t length;
  } cases[] = {{"", 0}, {"a", 1}, {"ab//", 2}, {"/", 1}, {"//", 2}, {"\\/", 1}, {"b\\", 2}};
  for (const Case& c : cases)
    EXPECT_EQ(base_component_length(c.component), c.length) << c.component;
}

// Exactly one slash joins the parts: trailing slashes of the directory and leading slashes of the
// name collapse, so "dir//" + "a" and "dir" + "/a" both give "dir/a". An empty directory yields
// the name alone, and an empty name yields "dir/".
TEST(NameOperations, Join) {
  struct Case {
    const char* directory;
    const char* name;
    const char* joined;
  } cases[] = {
      {"dir", "a", "dir/a"},
      {"dir/", "a", "dir/a"},
      {"dir//", "a", "dir/a"},
      {"dir\\", "a", "dir\\/a"},
      {"dir", "/a", "dir/a"},
      {"dir", "C:a", "dir/C:a"},
      {"dir", "C://a", "dir/C://a"},
      {"dir", "a/", "dir/a/"},
      {"/", "a", "/a"},
      {"//", "a", "//a"},
      {"", "a", "a"},
      {"C:", "a", "C:/a"},
      {"C:/", "a", "C:/a"},
      {"a/b", "c/d", "a/b/c/d"},
      {"dir", "", "dir/"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(owned_text(join_file_name(c.directory, c.name)).get(), c.joined)
        << c.directory << " + " << c.name;
}

// Only bounds are checked here, not values: the base is never longer than the name, and even 5000
// slashes keep a root after dropping.
TEST(NameOperations, OddNamesNeverCrash) {
  std::string odd[] = {std::string(5000, '/'),
                       std::string(5000, '\\'),
                       std::string(4000, 'x'),
                       "\xff\xfe:\x80/\x81",
                       std::string(300, ':'),
                       "a:",
                       ":",
                       "\\",
                       "/\\/\\"};
  for (const std::string& name : odd) {
    const char* base = base_component(name.c_str());
    EXPECT_LE(base_component_length(base), name.size());
    // The results are taken by temporaries, so each allocation is released at once; these lines
    // only prove the calls return.
    owned_text(parent_dir_name(name.c_str()));
    owned_text(join_file_name(name.c_str(), name.c_str()));
    std::string copy = name;
    drop_trailing_slashes(copy.data());
    EXPECT_FALSE(copy.empty()) << "a non-empty name keeps at least its root";
  }
}

class NameRulesTest : public kit_test::exe_tree_test {};

// The result has three values; a name ending in ".", "/" or ".exe" gives 0, and a missing name or
// an empty one gives -1.
TEST_F(NameRulesTest, SuffixAlias) {
  struct Case {
    std::string name;
    int result;
  } cases[] = {
      {at("prog"), 1},
      {at("prog."), 0},
      {at("prog/"), 0},
      {at("prog.exe"), 0},
      {at("both"), 0},
      {at("link"), 0},
      {at("dangling"), 0},
      {at("shortcut"), 1},
      {at("missing"), -1},
      {at("a.ex"), 1},
      {at("both/x"), -1},
      {"", -1},
      {"/", 0},
      {".", 0},
  };
  for (const Case& c : cases) {
    // The marker is never a value a failing call would set, so seeing it afterwards shows errno
    // was left alone, even for -1 results.
    errno = 4321;
    EXPECT_EQ(is_suffix_alias(c.name.c_str()), c.result) << c.name;
    EXPECT_EQ(errno, 4321) << c.name;
  }
}

TEST_F(NameRulesTest, OddNamesAreJudgedWithoutHarm) {
  struct Case {
    std::string name;
    int result;
  } cases[] = {
      {std::string(5000, '/'), -1},  // too long to judge
      {std::string(5000, 'x'), -1},
      {"////", 0},
      {"...", 0},
      {at("prog") + "\\", -1},  // a backslash is part of the stored name here
      {at("\xff\xfe"), -1},
      {at("a\nb"), -1},
      {at(std::string(254, 'z')), -1},  // NAME.exe would be too long to be stored
      {at("prog") + "/x", -1},
  };
  for (const Case& c : cases) {
    errno = 4321;
    EXPECT_EQ(is_suffix_alias(c.name.c_str()), c.result) << c.name.substr(0, 60);
    EXPECT_EQ(errno, 4321) << c.name.substr(0, 60);
    // Returning the very pointer it was given means nothing was allocated, so nothing is freed for
    // these rows.
    const char* completed = complete_exe_suffix(c.name.c_str());
    EXPECT_EQ(completed, c.name.c_str()) << c.name.substr(0, 60);
  }
}

// 120 + 1 + 137 bytes make the 258-byte name, which is judged 1 because its ".exe" file exists;
// one more byte gives -1 although that file exists too.
TEST_F(NameRulesTest, SuffixAliasLengthLimit) {
  // An existing file under a relative name of 258 bytes is judged, one of 259 is not.
  kit_test::temp_dir work;
  std::string name258 = std::string(120, 'a') + "/" + std::string(137, 'b');
  ASSERT_EQ(::mkdir((work / name258.substr(0, 120)).c_str(), 0755), 0);
  kit_test::write_file(work / name258 + ".exe", "");
  kit_test::write_file(work / name258 + "c", "");
  // The names stay relative, so the limit applies to the name as given, not to the full path below
  // work.
  kit_test::scoped_cwd in_work(work.path());
  EXPECT_EQ(is_suffix_alias(name258.c_str()), 1);
  EXPECT_EQ(is_suffix_alias((name258 + "c").c_str()), -1);
}

// The destination gets ".exe" only when the source was completed and the destination does not
// already end in ".", ".EXE" or is empty.
TEST_F(NameRulesTest, CompleteExeSuffix) {
  struct Case {
    const char* source;
    const char* dest;
    const char* new_source;
    const char* new_dest;
  } cases[] = {
      {"prog", "/bin/prog", "prog.exe", "/bin/prog.exe"},
      {"prog", "/bin/prog.", "prog.exe", "/bin/prog."},
      {"prog", "/bin/prog.EXE", "prog.exe", "/bin/prog.EXE"},
      {"prog", "", "prog.exe", ""},
      {"prog.Exe", "/bin/prog", "prog.Exe", "/bin/prog"},
      {"both", "/bin/both", "both", "/bin/both"},
      {"missing", "/bin/missing", "missing", "/bin/missing"},
      {"a.ex", "d", "a.ex.exe", "d.exe"},  // four bytes never end in ".exe": tested
  };
  for (const Case& c : cases) {
    std::string source = at(c.source);
    const char* s = source.c_str();
    const char* d = c.dest;
    bool completed = complete_exe_suffix(&s, &d);
    EXPECT_EQ(s, at(c.new_source)) << c.source;
    EXPECT_STREQ(d, c.new_dest) << c.source << " " << c.dest;
    EXPECT_EQ(completed, s != source.c_str()) << c.source;
    // Only replaced pointers are allocated; the originals belong to source and the case table.
    if (d != c.dest) {
      EXPECT_TRUE(completed) << "the destination follows the source only";
      std::free(const_cast<char*>(d));
    }
    if (completed) std::free(const_cast<char*>(s));
  }
  std::string prog = at("prog");
  // The one-argument form returns a new string when it completes; the cast only lets owned_text
  // free it.
  owned_text single(const_cast<char*>(complete_exe_suffix(prog.c_str())));
  EXPECT_EQ(std::string(single.get()), at("prog.exe"));
  std::string upper = at("PROG.EXE");
  EXPECT_EQ(complete_exe_suffix(upper.c_str()), upper.c_str());
  EXPECT_STREQ(complete_exe_suffix(".exe"), ".exe");
}

// ".." and extra slashes are resolved through the file system, so "d/../d/a" is the entry "d/a".
TEST_F(NameRulesTest, SameDirEntry) {
  mkdir("d");
  mkdir("e");
  struct Case {
    std::string first;
    std::string second;
    bool same;
  } cases[] = {
      {at("d/a"), at("d/./a"), true},
      {at("d/a"), at("d//a/"), true},
      {at("d/a"), at("d/b"), false},
      {at("d/a"), at("e/a"), false},
      {at("d/a"), at("d/../d/a"), true},
      {at("d/a"), at("d\\a"), false},  // a backslash is no separator
      {"x", "./x", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(same_dir_entry(c.first.c_str(), c.second.c_str()), c.same)
        << c.first << " " << c.second;
  // Different last components are judged without the file system: missing directories do not
  // matter then.
  EXPECT_FALSE(same_dir_entry("/no/such/dir/a", "/no/such/dir/b"));

  // Long components that agree in their first 255 bytes are one entry where the directory cuts
  // names at 255 bytes.
  std::string long_a = std::string(255, 'n') + "a";
  // 256-byte components that share their first 255 bytes are one entry; a 254-byte one differs in
  // length within those bytes and is not.
  std::string long_b = std::string(255, 'n') + "b";
  EXPECT_TRUE(same_dir_entry(at("d/" + long_a).c_str(), at("d/" + long_b).c_str()));
  EXPECT_FALSE(same_dir_entry(at("d/" + long_a).c_str(), at("d/" + std::string(254, 'n')).c_str()));
}

// Both last components are "a", so the directory "gone" must be looked up; it is missing, and the
// run ends with status 1 and a message naming it.
TEST_F(NameRulesTest, SameDirEntryEndsTheRunWhenADirectoryIsMissing) {
  program_name = "install";
  std::string missing = at("gone/a");
  EXPECT_EXIT(same_dir_entry(missing.c_str(), "a"), ::testing::ExitedWithCode(1),
              "^install: " + at("gone") + ": No such file or directory\n$");
}

}  // namespace

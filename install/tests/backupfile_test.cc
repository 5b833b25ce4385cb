/*
 * Checks how backup names are chosen: the simple kind adds backup_suffix, the numbered kind adds
 * `.~N~' with N one past the highest number found beside the file, and the existing kind goes
 * numbered only when such a backup is already there. Numbers are counted as digit strings, so they
 * have no upper bound. Names are cut to the file system's 255-byte component limit.
 * backup_type_from_env turns an argument, or $VERSION_CONTROL when there is none, into a kind.
 */
#include "lib/backupfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "fixtures.h"
#include "lib/checked_alloc.h"
#include "lib/error.h"
#include "testing/runner.h"

namespace {

using owned_text = owned<char>;

class BackupNames : public ::testing::Test {
 protected:
  // Tests set the global backup_suffix; putting `~' back keeps one test's suffix out of the next.
  void TearDown() override { backup_suffix = "~"; }
  void files(std::initializer_list<std::string> names) const {
    for (const std::string& name : names) kit_test::write_file(dir / name, "");
  }
  std::string backup(const std::string& name, backup_kind type) const {
    return owned_text(backup_file_name((dir / name).c_str(), type)).get();
  }
  kit_test::temp_dir dir;
};

TEST_F(BackupNames, SimpleNamesTakeTheSuffix) {
  struct Case {
    const char* suffix;
    const char* name;
  } cases[] = {{"~", "f~"}, {".bak", "f.bak"}, {"", "f"}, {".orig.save.old", "f.orig.save.old"}};
  for (const Case& c : cases) {
    backup_suffix = c.suffix;
    EXPECT_EQ(backup("f", kSimpleBackups), dir / c.name) << c.suffix;
  }
  backup_suffix = "~";
  files({"f.~3~"});
  EXPECT_EQ(backup("f", kSimpleBackups), dir / "f~") << "numbered backups play no part";
}

TEST_F(BackupNames, NumberedNames) {
  struct Case {
    std::initializer_list<std::string> present;
    backup_kind type;
    const char* expected;
  } cases[] = {
      {{}, kNumberedBackups, "f.~1~"},
      {{}, kExistingNumberedBackups, "f~"},
      {{"f.~4~"}, kExistingNumberedBackups, "f.~5~"},
      {{"f.~1~", "f.~7~", "f.~12~"}, kNumberedBackups, "f.~13~"},
      {{"f.~9~", "f.~10~"}, kNumberedBackups, "f.~11~"},
      {{"f.~10~", "f.~9~"}, kNumberedBackups, "f.~11~"},
      {{"f.~99~"}, kNumberedBackups, "f.~100~"},
      {{"f.~9~"}, kExistingNumberedBackups, "f.~10~"},
      {{"f.~199~", "f.~28~"}, kNumberedBackups, "f.~200~"},
      // No upper bound: numbers are digit strings.
      {{"f.~99999999999999999999999~"}, kNumberedBackups, "f.~100000000000000000000000~"},
      // Not numbered backups of f.
      {{"f.~0~", "f.~01~", "f.~3x~", "f.~3~.gz", "f.~~", "f.~-2~", "F.~6~", "g.~5~", "ff.~8~", "f~",
        "f.~5", ".~7~"},
       kNumberedBackups,
       "f.~1~"},
      {{"f.~0~", "f.~3~.gz"}, kExistingNumberedBackups, "f~"},
  };
  // Each case gets its own directory so its backups cannot count in the next; f.~10~ and f.~9~
  // give f.~11~ in either creation order, so the highest is taken by value, not by text.
  for (const Case& c : cases) {
    kit_test::temp_dir here;
    for (const std::string& name : c.present) kit_test::write_file(here / name, "");
    bool numbered = false;
    owned_text name(backup_file_name((here / "f").c_str(), c.type, &numbered));
    EXPECT_EQ(std::string(name.get()), here / c.expected) << c.expected;
    // The flag is set exactly when the chosen name is numbered; only the cases expecting f~ fall
    // back to the simple name.
    EXPECT_EQ(numbered, std::string(c.expected) != "f~") << c.expected;
  }
}

TEST_F(BackupNames, ManyDigitsGrowTheBuffer) {
  std::string nines(240, '9');
  files({"f.~" + nines + "~"});
  EXPECT_EQ(backup("f", kNumberedBackups), dir / ("f.~1" + std::string(240, '0') + "~"));
}

// scan_numbered_backups writes the next numbered name after the first `length' bytes and, in these
// cases, returns 2 when nothing was found, 1 when the carry lengthened the number (9 to 10) and 0
// when it kept its width (3 to 4, 10 to 11).
TEST_F(BackupNames, ScanResults) {
  struct Case {
    std::initializer_list<std::string> present;
    int result;
    const char* name;
  } cases[] = {
      {{}, 2, "f.~1~"},
      {{"f.~3~"}, 0, "f.~4~"},
      {{"f.~8~", "f.~9~"}, 1, "f.~10~"},
      {{"f.~9~", "f.~10~"}, 0, "f.~11~"},
  };
  for (const Case& c : cases) {
    kit_test::temp_dir here;
    for (const std::string& name : c.present) kit_test::write_file(here / name, "");
    std::string file = here / "f";
    size_t size = file.size() + 10;
    char* buffer = static_cast<char*>(std::malloc(size));
    std::memcpy(buffer, file.c_str(), file.size() + 1);
    // The buffer is passed by address, so the pointer read and freed afterwards is whatever the
    // call left there.
    EXPECT_EQ(scan_numbered_backups(&buffer, size, file.size()), c.result) << c.name;
    EXPECT_EQ(std::string(buffer), here / c.name);
    std::free(buffer);
  }
}

// A directory that cannot be read counts as holding no backups: the numbered kind starts at 1 and
// the existing kind falls back to the simple name.
TEST_F(BackupNames, UnreadableDirectoryFindsNothing) {
  std::string missing = dir / "no/such/f";
  EXPECT_EQ(owned_text(backup_file_name(missing.c_str(), kNumberedBackups)).get(),
            missing + ".~1~");
  EXPECT_EQ(owned_text(backup_file_name(missing.c_str(), kExistingNumberedBackups)).get(),
            missing + "~");
}

// The number after a numbered backup name that is taken; any other ending is left alone.
TEST(NextNumberedBackup, CountsOnAsDigitStrings) {
  // An ending counts only as `.~', a number without leading zero that is not 0, and a `~' that
  // ends the string.
  struct Case {
    const char* name;
    size_t length;     // of the file name before the ending
    const char* next;  // null: not a numbered ending
  } cases[] = {
      {"f.~1~", 1, "f.~2~"},
      {"f.~9~", 1, "f.~10~"},
      {"d/f.~199~", 3, "d/f.~200~"},
      {"f.~99999999999999999999~", 1, "f.~100000000000000000000~"},
      {"f~", 1, nullptr},
      {"f.bak", 1, nullptr},
      {"f.~0~", 1, nullptr},
      {"f.~01~", 1, nullptr},
      {"f.~3x~", 1, nullptr},
      {"f.~3~.gz", 1, nullptr},
      // A numbered name cut to the length limit keeps nothing of its ending.
      {"ffff~", 6, nullptr},
      {"d/ffff~", 8, nullptr},
      // A name shorter than the length told: nothing past its end is read.
      {"f~", 4, nullptr},
      {"", 1, nullptr},
  };
  // Each name goes into malloc'd memory because the call takes the pointer's address and a longer
  // number needs a larger block; on false the text must be left as it was.
  for (const Case& c : cases) {
    char* name = static_cast<char*>(std::malloc(std::strlen(c.name) + 1));
    std::strcpy(name, c.name);
    EXPECT_EQ(next_numbered_backup(&name, c.length), c.next != nullptr) << c.name;
    EXPECT_STREQ(name, c.next != nullptr ? c.next : c.name) << c.name;
    std::free(name);
  }
}

// Numbers are looked up in the name's own directory, sub here, and a name with no directory part
// gets a backup name without one.
TEST_F(BackupNames, RelativeNamesAndDirectories) {
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  files({"sub/f.~2~"});
  EXPECT_EQ(backup("sub/f", kNumberedBackups), dir / "sub/f.~3~");
  EXPECT_STREQ(owned_text(backup_file_name("f", kSimpleBackups)).get(), "f~");
}

TEST_F(BackupNames, LongNamesAreCutToTheDirectoryLimit) {
  // The temporary directory's file system limits names to 255 bytes.
  std::string n252(252, 'a'), n255(255, 'b'), n254(254, 'c');
  // f.~1~ would make 256 bytes of a 252-byte name, so the ending becomes `~' alone, which fits in
  // 253.
  EXPECT_EQ(backup(n252, kNumberedBackups), dir / (n252 + "~"));
  // The cut name is still a numbered backup's, which the caller must not let replace a file.
  bool numbered = false;
  owned_text cut(backup_file_name((dir / n252).c_str(), kNumberedBackups, &numbered));
  EXPECT_TRUE(numbered);
  // Simple names are cut instead: 255 b's plus `~' would be 256, so one b goes, while 254 c's plus
  // `~' fit at exactly 255.
  EXPECT_EQ(backup(n255, kSimpleBackups), dir / (std::string(254, 'b') + "~"));
  EXPECT_EQ(backup(n254, kSimpleBackups), dir / (n254 + "~"));
  backup_suffix = ".backup";
  // A suffix that does not fit is replaced by `~' when that fits: 252 + 7 = 259 bytes, 252 + 1 =
  // 253.
  EXPECT_EQ(backup(n252, kSimpleBackups), dir / (n252 + "~"));
  // A suffix that makes a component of its own keeps nothing of the old name.
  backup_suffix = "/x";
  EXPECT_EQ(backup("f", kSimpleBackups), dir / "f/x");
  std::string long_suffix = std::string("/").append(300, 'x');
  backup_suffix = long_suffix.c_str();
  // The component made by this suffix is 300 bytes, over the limit, so it becomes `~' alone.
  EXPECT_EQ(backup("f", kSimpleBackups), dir / "f/~");
}

// Whatever the name, including empty, all-slash and over-long ones, a name ending in `~' comes
// back, at most five bytes longer than the input.
TEST_F(BackupNames, OddNamesNeverCrash) {
  std::string odd[] = {"",
                       "/",
                       "//",
                       "///",
                       "C:",
                       "\\",
                       "\xff\xfe",
                       std::string(4000, 'x'),
                       std::string(300, '/'),
                       "a/b/",
                       ".~1~",
                       "~"};
  for (const std::string& name : odd) {
    for (backup_kind type : {kSimpleBackups, kExistingNumberedBackups, kNumberedBackups}) {
      owned_text backup(backup_file_name(name.c_str(), type));
      ASSERT_NE(backup.get(), nullptr);
      std::string result = backup.get();
      EXPECT_EQ(result.back(), '~') << name << " " << type;
      EXPECT_LE(result.size(), name.size() + 5) << name << " " << type;
    }
  }
  EXPECT_EQ(owned_text(backup_file_name(std::string(4000, 'x').c_str(), kSimpleBackups)).get(),
            std::string(254, 'x') + "~");
}

// Types are 0 none, 1 simple, 2 existing, 3 numbered. With a null or empty argument
// $VERSION_CONTROL decides, and when that is unset or empty too the result is 2; a valid argument
// wins over the variable.
TEST(BackupControl, ValuesAndEnvironment) {
  struct Case {
    const char* control;
    const char* version_control;  // null: unset
    int type;
  } cases[] = {
      {"none", nullptr, 0},      {"off", nullptr, 0},      {"simple", nullptr, 1},
      {"never", nullptr, 1},     {"existing", nullptr, 2}, {"nil", nullptr, 2},
      {"numbered", nullptr, 3},  {"t", nullptr, 3},        {"ex", nullptr, 2},
      {"nu", nullptr, 3},        {"s", nullptr, 1},        {"o", nullptr, 0},
      {nullptr, nullptr, 2},     {"", nullptr, 2},         {nullptr, "", 2},
      {nullptr, "numbered", 3},  {"", "never", 1},         {nullptr, "of", 0},
      {"simple", "numbered", 1},  // an argument is never overruled
  };
  for (const Case& c : cases) {
    if (c.version_control)
      setenv("VERSION_CONTROL", c.version_control, 1);
    else
      unsetenv("VERSION_CONTROL");
    EXPECT_EQ(backup_type_from_env("backup type", c.control), c.type)
        << (c.control ? c.control : "(none)") << " / "
        << (c.version_control ? c.version_control : "(unset)");
  }
  // Unset again so the value left by the last case reaches no later test.
  unsetenv("VERSION_CONTROL");
}

TEST(BackupControl, BadValuesEndTheRun) {
  program_name = "install";
  // This list ends at `t': the backup-type names here differ from the argmatch test's own, which
  // also had `tt'.
  const std::string list =
      "Valid arguments are:\n  - `none', `off'\n  - `simple', `never'\n  - `existing', `nil'\n"
      "  - `numbered', `t'\n";
  struct Case {
    const char* control;
    const char* version_control;
    const char* first_line;
  } cases[] = {
      {"n", nullptr, "install: ambiguous argument `n' for `backup type'\n"},
      {"NONE", nullptr, "install: invalid argument `NONE' for `backup type'\n"},
      {"foo", "numbered", "install: invalid argument `foo' for `backup type'\n"},
      {nullptr, "foo", "install: invalid argument `foo' for `$VERSION_CONTROL'\n"},
      {"", "n", "install: ambiguous argument `n' for `$VERSION_CONTROL'\n"},
      {"\xff\xfe", nullptr, "install: invalid argument `\\377\\376' for `backup type'\n"},
      {"numbered2", nullptr, "install: invalid argument `numbered2' for `backup type'\n"},
  };
  // The variable is set inside the child, so the test process's environment is untouched; the
  // message names `$VERSION_CONTROL' when the bad value came from it, and no hint follows the
  // list.
  for (const Case& c : cases) {
    auto outcome = install_test::run_in_child([&] {
      if (c.version_control)
        setenv("VERSION_CONTROL", c.version_control, 1);
      else
        unsetenv("VERSION_CONTROL");
      backup_type_from_env("backup type", c.control);
    });
    EXPECT_EQ(outcome.status, 1) << c.first_line;
    EXPECT_EQ(outcome.err, c.first_line + list);
  }
}

}  // namespace

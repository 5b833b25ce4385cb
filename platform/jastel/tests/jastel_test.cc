#include "jastel/jastel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/exe_tree.h"
#include "testing/runner.h"

namespace {

class JastelTest : public kit_test::exe_tree_test {};

TEST_F(JastelTest, StoredNameFollowsTheRules) {
  struct Case {
    const char* name;
    const char* stored;
  } cases[] = {
      {"prog", "prog.exe"},      // exe rule
      {"prog.", "prog"},         // dot rule: no exe rule behind it
      {"both", "both"},          // stored as itself first
      {"both.", "both"},         //
      {"missing", "missing"},    // nothing stored: the name as given
      {"dangling", "dangling"},  // a link is stored under its own name
      {"shortcut", "shortcut.exe"},
      {"sub/", "sub/"},    // a trailing '/' takes no rule
      {"sub/.", "sub/."},  // "." and ".." are no trailing dots
      {"sub/..", "sub/.."},
      {"...", "..."},
      {"x..", "x."},  // only one dot goes
      {"prog.exe", "prog.exe"},
      {"sub./prog", "sub/prog"},  // the dot rule holds in every component
      {"sub./plain.", "sub/plain"},
      {"sub../x", "sub./x"},
      {"./sub./../prog", "./sub/../prog.exe"},
  };
  for (const Case& c : cases) {
    errno = 1234;
    EXPECT_EQ(jastel::stored_name(at(c.name).c_str()), at(c.stored)) << c.name;
    EXPECT_EQ(errno, 1234) << c.name;
  }
  EXPECT_EQ(jastel::stored_name(""), "");
  EXPECT_EQ(jastel::stored_name("/"), "/");
}

TEST(JastelSyntax, OnlySlashSeparatesAndNoNameHasADrivePrefix) {
  EXPECT_TRUE(jastel::is_separator('/'));
  for (char c : {'\\', ':', '.', '\0'}) EXPECT_FALSE(jastel::is_separator(c)) << int(c);
  for (const char* name : {"C:", "C:/x", "a:b", "::", ""}) {
    EXPECT_EQ(jastel::drive_prefix_length(name), 0u) << name;
  }
}

TEST_F(JastelTest, OddNamesKeepTheirOwnName) {
  const std::string odd[] = {
      std::string(5000, '/'),
      std::string(5000, 'x'),
      std::string(300, 'y'),
      "\xff\xfe",
      "a\nb",
      "\\",
      ":",
      "C:",
      "x/",
      "./.",
  };
  for (const std::string& name : odd) {
    errno = 1234;
    EXPECT_EQ(jastel::stored_name(name.c_str()), name) << name.substr(0, 40);
    EXPECT_EQ(errno, 1234) << name.substr(0, 40);
    struct stat st;
    if (jastel::stat(name.c_str(), &st) != 0) {
      EXPECT_NE(errno, 1234) << name.substr(0, 40);
    }
  }
  // A trailing dot goes whatever the bytes before it.
  EXPECT_EQ(jastel::stored_name("\xff."), "\xff");
  EXPECT_EQ(jastel::stored_name((std::string(5000, 'x') + ".").c_str()), std::string(5000, 'x'));
}

TEST_F(JastelTest, StatOpenAndAccessSeeTheStoredFile) {
  struct stat st;
  ASSERT_EQ(jastel::stat(at("prog").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(jastel::access(at("prog").c_str(), F_OK), 0);
  EXPECT_EQ(jastel::stat(at("prog.").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(jastel::access(at("plain.").c_str(), F_OK), 0);
  ASSERT_EQ(jastel::lstat(at("shortcut").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(jastel::stat(at("sub").c_str(), &st), 0);  // stored: sub.exe plays no part
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  int fd = jastel::open(at("prog").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[8] = {};
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "exe");
  close(fd);
}

TEST_F(JastelTest, CreatingNeverLandsOnTheExeFile) {
  int fd = jastel::open(at("prog").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(kit_test::exists(at("prog")));
  EXPECT_EQ(kit_test::read_file(at("prog.exe")), "exe");

  fd = jastel::open(at("fresh.").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(kit_test::exists(at("fresh")));
  EXPECT_FALSE(kit_test::exists(at("fresh.")));

  EXPECT_EQ(jastel::created_name(at("prog").c_str()), at("prog"));
  EXPECT_EQ(jastel::created_name(at("new./a.").c_str()), at("new/a"));
  ASSERT_EQ(jastel::mkdir(at("new.").c_str(), 0755), 0);
  ASSERT_EQ(jastel::mkdir(at("new./a.").c_str(), 0755), 0);
  EXPECT_TRUE(kit_test::exists(at("new/a")));
  EXPECT_FALSE(kit_test::exists(at("new.")));
}

TEST_F(JastelTest, LinkQueryWithoutBuffer) {
  struct Case {
    const char* name;
    int result;
    int error;
  } cases[] = {
      {"link", 0, 0},       {"dangling", 0, 0},  {"shortcut", 0, 0},      {"plain", -1, EINVAL},
      {"prog", -1, EINVAL}, {"sub", -1, EINVAL}, {"missing", -1, ENOENT}, {"plain/x", -1, ENOTDIR},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(jastel::readlink(at(c.name).c_str(), nullptr, 0), c.result) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
  char buffer[16] = {};
  EXPECT_EQ(jastel::readlink(at("shortcut").c_str(), buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "plain");
}

}  // namespace

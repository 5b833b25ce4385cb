#include "jastel/jastel.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/exe_tree.h"
#include "testing/runner.h"

// A file system that knows no RENAME_NOREPLACE and makes no hard links, while
// `refused_link_error` is set: renameat2 with flags fails with EINVAL, and linkat with it.
namespace {
int refused_link_error = 0;
template <typename Function>
Function system_call(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) noexcept {
  if (refused_link_error != 0 && flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return system_call<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(
      from_dir, from, to_dir, to, flags);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to,
                      int flags) noexcept {
  if (refused_link_error != 0) {
    errno = refused_link_error;
    return -1;
  }
  return system_call<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from,
                                                                                 to_dir, to, flags);
}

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

// Each call finds the file on the name first and looks at the exe rule only when that fails:
// whatever it meets, its result, error and file are those of the system call on the stored name.
TEST_F(JastelTest, EveryCallSeesWhatTheStoredNameSees) {
  // A dangling link beside NAME.exe: the link is what is stored.
  write("gone.exe", "exe");
  symlink("nowhere", "gone");
  const char* names[] = {"prog",    "prog.",     "both",      "both.",    "plain",
                         "plain.",  "link",      "sub",       "sub/",     "sub.",
                         "a.ex",    "missing",   "dangling",  "shortcut", "prog.exe",
                         "plain/x", "missing/x", "sub./prog", "gone"};
  // The outcome of one call: its result (0 or -1), errno after a failure, the file reached.
  struct outcome {
    long result;
    int error;
    ino_t file;
  };
  const auto of_status = [](int rc, const struct stat& st) {
    return outcome{rc, rc == 0 ? 0 : errno, rc == 0 ? st.st_ino : 0};
  };
  const auto of_descriptor = [](int fd) {
    struct stat st = {};
    const int error = errno;
    if (fd >= 0) {
      fstat(fd, &st);
      close(fd);
    }
    return outcome{fd >= 0 ? 0 : -1, fd >= 0 ? 0 : error, st.st_ino};
  };
  const auto of_result = [](long rc) { return outcome{rc < 0 ? -1 : rc, rc < 0 ? errno : 0, 0}; };
  for (const char* n : names) {
    const std::string name = at(n);
    const std::string stored = jastel::stored_name(name.c_str());
    struct stat st;
    char buffer[16];
    const outcome calls[][2] = {
        {of_status(jastel::stat(name.c_str(), &st), st),
         of_status(::stat(stored.c_str(), &st), st)},
        {of_status(jastel::lstat(name.c_str(), &st), st),
         of_status(::lstat(stored.c_str(), &st), st)},
        {of_result(jastel::access(name.c_str(), R_OK)), of_result(::access(stored.c_str(), R_OK))},
        {of_descriptor(jastel::open(name.c_str(), O_RDONLY)),
         of_descriptor(::open(stored.c_str(), O_RDONLY))},
        {of_result(jastel::readlink(name.c_str(), buffer, sizeof buffer)),
         of_result(::readlink(stored.c_str(), buffer, sizeof buffer))},
    };
    const char* what[] = {"stat", "lstat", "access", "open", "readlink"};
    for (size_t i = 0; i < std::size(calls); ++i) {
      EXPECT_EQ(calls[i][0].result, calls[i][1].result) << n << " " << what[i];
      EXPECT_EQ(calls[i][0].error, calls[i][1].error) << n << " " << what[i];
      EXPECT_EQ(calls[i][0].file, calls[i][1].file) << n << " " << what[i];
    }
    // A call that succeeds leaves errno alone, also when it found the file through the rule.
    errno = 1234;
    if (jastel::stat(name.c_str(), &st) == 0) {
      EXPECT_EQ(errno, 1234) << n;
    }
    errno = 1234;
    if (jastel::readlink(name.c_str(), nullptr, 0) == 0) {
      EXPECT_EQ(errno, 1234) << n;
    }
  }
}

// A rename that would replace something moves nothing; a link counts as something, dangling
// or not, and is itself moved, never followed.
TEST_F(JastelTest, RenameNeverReplaces) {
  struct Case {
    const char* from;
    const char* to;
    int error;  // 0: moved
  } cases[] = {
      {"plain", "fresh", 0},    {"link", "fresh link", 0},    {"both", "plain", EEXIST},
      {"both", "link", EEXIST}, {"both", "dangling", EEXIST}, {"missing", "other", ENOENT},
      {"both", "sub", EEXIST},  {"both", "plain/x", ENOTDIR},
  };
  for (const Case& c : cases) {
    struct stat before;
    const bool had_from = ::lstat(at(c.from).c_str(), &before) == 0;
    errno = 1234;
    EXPECT_EQ(jastel::rename_noreplace(at(c.from).c_str(), at(c.to).c_str()), c.error ? -1 : 0)
        << c.from << " " << c.to;
    EXPECT_EQ(errno, c.error ? c.error : 1234) << c.from << " " << c.to;
    struct stat after;
    if (c.error == 0) {
      EXPECT_FALSE(kit_test::exists(at(c.from))) << c.from;
      ASSERT_EQ(::lstat(at(c.to).c_str(), &after), 0) << c.to;
      EXPECT_EQ(after.st_ino, before.st_ino) << c.to;
      ::rename(at(c.to).c_str(), at(c.from).c_str());
    } else if (had_from) {
      ASSERT_EQ(::lstat(at(c.from).c_str(), &after), 0) << c.from;
      EXPECT_EQ(after.st_ino, before.st_ino) << c.from;
    }
  }
  EXPECT_EQ(kit_test::read_file(at("plain")), "plain");
  EXPECT_EQ(kit_test::read_file(at("both.exe")), "exe");
}

// Where the file system makes no hard links either, whichever of its errors link gives, a free
// name is taken by a plain rename and a taken one is refused.
TEST_F(JastelTest, RenameNeverReplacesWithoutHardLinks) {
  for (const int error : {EPERM, ENOTSUP, EOPNOTSUPP}) {
    refused_link_error = error;
    errno = 1234;
    EXPECT_EQ(jastel::rename_noreplace(at("both").c_str(), at("plain").c_str()), -1) << error;
    EXPECT_EQ(errno, EEXIST) << error;
    EXPECT_EQ(jastel::rename_noreplace(at("plain").c_str(), at("fresh").c_str()), 0) << error;
    refused_link_error = 0;
    EXPECT_EQ(kit_test::read_file(at("fresh")), "plain") << error;
    ASSERT_EQ(::rename(at("fresh").c_str(), at("plain").c_str()), 0);
  }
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

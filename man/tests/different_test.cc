// The lists of pages shown in a run: a page equal in content to one shown before is not shown
// again; pages are compared through their descriptors.

#include "src/different.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/man-config.h"
#include "src/man-getopt.h"
#include "src/settings.h"
#include "src/util-memory.h"
#include "testing/runner.h"
#include "testing/scoped_state.h"

namespace {

class Different : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_man_getopt_for_tests();
    reset_man_config_for_tests();
    set_cmp("/usr/bin/cmp -s");
    kit_test::write_file(dir / "a", "same\n");
    kit_test::write_file(dir / "b", "same\n");
    kit_test::write_file(dir / "c", "other\n");
    kit_test::write_file(dir / "with blank", "same\n");
  }
  void TearDown() override {
    reset_man_getopt_for_tests();
    reset_man_config_for_tests();
    owned_text first(list_.pathname);
    if (list_.pathname != nullptr && list_.fd >= 0) close(list_.fd);
    for (filelist* p = list_.next; p != nullptr;) {
      std::unique_ptr<filelist, release_text> record(p);
      owned_text name(p->pathname);
      if (p->pathname != nullptr && p->fd >= 0) close(p->fd);
      p = p->next;
    }
  }
  // Sets CMP as a configuration line does: a new copy that the configuration owns.
  void set_cmp(const char* value) {
    for (auto& entry : settings::paths) {
      if (strcmp(entry.name, "CMP") == 0) {
        if (entry.path == cmp_) free(cmp_);
        entry.path = cmp_ = strdup(value);
      }
    }
  }
  // Runs is_different on the test's list with standard error captured.
  int check(const std::string& name, std::string* err) {
    testing::internal::CaptureStderr();
    const int r = is_different((dir / name).c_str(), &list_);
    *err = testing::internal::GetCapturedStderr();
    return r;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const filelist* p = &list_; p->next != nullptr; p = p->next) out.push_back(p->pathname);
    return out;
  }

  kit_test::scoped_env shell_{"SHELL", "/bin/sh"};
  kit_test::temp_dir dir;
  filelist list_{};
  char* cmp_ = nullptr;  // the CMP value set last
};

TEST_F(Different, EqualContentIsShownOnce) {
  std::string err;
  EXPECT_EQ(check("a", &err), 1);
  EXPECT_EQ(err, "");
  EXPECT_EQ(check("c", &err), 1);
  EXPECT_EQ(check("b", &err), 0);
  EXPECT_EQ(err, "Man page " + (dir / "b") + " is identical to " + (dir / "a") + "\n");
  // The same page again is identical to itself.
  EXPECT_EQ(check("c", &err), 0);
  EXPECT_EQ(err, "Man page " + (dir / "c") + " is identical to " + (dir / "c") + "\n");
  EXPECT_EQ(names(), (std::vector<std::string>{dir / "a", dir / "c"}));
}

TEST_F(Different, WithoutCmpEveryPageIsShownAndNothingIsKept) {
  set_cmp("");
  std::string err;
  EXPECT_EQ(check("a", &err), 1);
  EXPECT_EQ(check("a", &err), 1);
  EXPECT_EQ(err, "");
  EXPECT_EQ(names(), std::vector<std::string>{});
}

// No name reaches a command: a name the shell could not hold is compared like any other, and a
// dry run compares as a run does.
TEST_F(Different, NamesReachNoCommandAndADryRunCompares) {
  std::string err;
  EXPECT_EQ(check("a", &err), 1);
  EXPECT_EQ(check("with blank", &err), 0);
  EXPECT_EQ(err, "Man page " + (dir / "with blank") + " is identical to " + (dir / "a") + "\n");
  settings::debug = 1;
  EXPECT_EQ(check("c", &err), 1);
  EXPECT_EQ(err, "");
  EXPECT_EQ(names(), (std::vector<std::string>{dir / "a", dir / "c"}));
}

// A page shown is compared through the descriptor kept for it: what is put at its name later (a
// fifo, other text) is never read.
TEST_F(Different, PagesShownAreComparedThroughTheirDescriptors) {
  std::string err;
  EXPECT_EQ(check("a", &err), 1);
  ASSERT_EQ(::unlink((dir / "a").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "a").c_str(), 0644), 0);
  EXPECT_EQ(check("b", &err), 0);
  EXPECT_EQ(err, "Man page " + (dir / "b") + " is identical to " + (dir / "a") + "\n");
  // Pages of equal length but other bytes differ.
  kit_test::write_file(dir / "d", "sane\n");
  EXPECT_EQ(check("d", &err), 1);
}

// The run's own lists: cat pages and source pages are kept apart, and the reset hook empties
// both (so that each test starts from a run that has shown nothing).
TEST_F(Different, RunListsKeepCatAndSourcePagesApart) {
  const std::string a = dir / "a";
  const std::string b = dir / "b";
  const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  reset_different_for_tests();
  testing::internal::CaptureStderr();
  EXPECT_EQ(different_cat_file(a.c_str(), fa), 1);
  EXPECT_EQ(different_man_file(b.c_str(), fb), 1);
  EXPECT_EQ(different_cat_file(b.c_str(), fb), 0);
  EXPECT_EQ(different_man_file(a.c_str(), fa), 0);
  reset_different_for_tests();
  EXPECT_EQ(different_cat_file(b.c_str(), fb), 1);
  EXPECT_EQ(different_man_file(a.c_str(), fa), 1);
  reset_different_for_tests();
  close(fa);
  close(fb);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Man page " + b + " is identical to " + a +
                                                        "\nMan page " + a + " is identical to " +
                                                        b + "\n");
}

}  // namespace

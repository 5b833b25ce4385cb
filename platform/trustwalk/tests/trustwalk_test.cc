#include "trustwalk/trustwalk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/child.h"
#include "testing/runner.h"
#include "testing/scoped_state.h"
#include "testing/work_dir.h"

namespace {

using trustwalk::distrust;
using trustwalk::walk_event;
using trustwalk::walk_failure;
using trustwalk::walk_rules;
using trustwalk::walked_path;

// The rules of a walk that refuses another user's link and judges nothing else (a chain of
// directories being made), and of one that judges every directory and link from '/' and records
// what breaks the rule (a page that may be cached).
walk_rules refusing() {
  return {};
}
walk_rules recording() {
  walk_rules rules;
  rules.directory_owners = true;
  rules.shared_writable = true;
  rules.refuse_breaks = false;
  rules.from_root = true;
  return rules;
}
walk_rules refusing_shared() {
  walk_rules rules;
  rules.shared_writable = true;
  return rules;
}

struct rules_case {
  const char* name;
  walk_rules (*rules)();
};
const rules_case kBothRules[] = {{"refusing", refusing}, {"recording", recording}};

class TrustWalk : public kit_test::work_dir_test {
 protected:
  void SetUp() override {
    mkdir("a");
    mkdir("a/b");
    mkdir("a/b/c");
    write("a/b/file", "text");
    symlink("a/b", "up");              // relative
    symlink(at("a/b/c"), "abs");       // absolute
    symlink("a/b/..", "dotdot");       // ".." inside a target
    symlink("up/c", "through");        // a link through a link
    symlink("nowhere/x", "dangling");  // to something missing
    symlink("a/b/file", "to-file");    // to no directory
  }

  // Whether the walk ended on `name` (relative to the test directory).
  ::testing::AssertionResult ends_on(const walked_path& w, const std::string& name) const {
    struct stat st;
    if (::stat(at(name).c_str(), &st) != 0) return ::testing::AssertionFailure() << "no " << name;
    const struct stat& end = w.status();
    if (end.st_dev != st.st_dev || end.st_ino != st.st_ino)
      return ::testing::AssertionFailure() << "ended elsewhere than " << name;
    return ::testing::AssertionSuccess();
  }
  // The absolute name of `name` without links, "." or "..".
  std::string real(const std::string& name) const {
    char buffer[PATH_MAX];
    return realpath(at(name).c_str(), buffer) != nullptr ? buffer : "";
  }
};

TEST_F(TrustWalk, EndsWhereThePathLeads) {
  struct Case {
    std::string path;
    std::string end;  // what the walk ends on
    int error = 0;    // or why it fails
    std::string leaf = "";
  } cases[] = {
      {"a/b/c", "a/b/c"},
      {"a//b/./c/", "a/b/c"},
      {"a/b/file", "a/b/file", 0, "file"},
      {"a/../a/b", "a/b"},
      {"up/c", "a/b/c"},
      {"abs", "a/b/c"},
      {"abs/..", "a/b"},
      {"dotdot/b", "a/b"},
      {"through", "a/b/c"},
      {"to-file", "a/b/file", 0, "file"},
      // ".." after a link goes to the parent of the link's target, not of the link.
      {"up/../b/c", "a/b/c"},
      {"abs/../../..", "."},
      {"a/b/file/", "", ENOTDIR},
      {"a/b/file/.", "", ENOTDIR},
      {"a/b/file/x", "", ENOTDIR},
      {"to-file/", "", ENOTDIR},
      {"a/b/missing", "", ENOENT},
      {"a/b/missing/x", "", ENOENT},
      {"dangling", "", ENOENT},
  };
  for (const rules_case& rules : kBothRules) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(rules.name) + " " + c.path);
      walked_path w;
      errno = 0;
      const bool ok = trustwalk::walk_path(w, rules.rules(), at(c.path).c_str());
      if (c.error != 0) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(errno, c.error) << strerror(errno);
        EXPECT_EQ(w.failure, walk_failure::system);
        continue;
      }
      ASSERT_TRUE(ok) << strerror(errno);
      EXPECT_EQ(errno, 0) << "errno is left alone on success";
      EXPECT_EQ(w.failure, walk_failure::none);
      EXPECT_TRUE(ends_on(w, c.end));
      EXPECT_EQ(w.leaf, c.leaf);
      const std::string end = real(c.end);
      EXPECT_EQ(w.path(), c.leaf.empty() ? end : end.substr(0, end.rfind('/')));
      EXPECT_EQ(w.chain.front().name, "/");
      EXPECT_EQ(w.doubt, distrust::none);
      // The descriptor held is the directory the walk stands in.
      struct stat held;
      ASSERT_EQ(fstat(w.dir.get(), &held), 0);
      EXPECT_EQ(held.st_ino, w.chain.back().st.st_ino);
    }
  }
}

TEST_F(TrustWalk, RelativePathsGoFromTheWorkingDirectoryOrFromRoot) {
  const kit_test::scoped_cwd in_a(at("a"));
  struct Case {
    const char* path;
    const char* end;
    const char* walked;  // the walked path from the working directory; null: absolute
  } cases[] = {
      {"b/c", "a/b/c", "b/c"},      {".", "a", "."},          {"b/..", "a", "."},
      {"../a/b", "a/b", "../a/b"},  {"../..", "..", "../.."}, {"../up/c", "a/b/c", "../a/b/c"},
      {"../abs", "a/b/c", nullptr},  // an absolute link goes on from '/'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    walked_path w;
    ASSERT_TRUE(trustwalk::walk_path(w, refusing(), c.path)) << strerror(errno);
    EXPECT_TRUE(ends_on(w, c.end));
    EXPECT_EQ(w.path(), c.walked != nullptr ? c.walked : real(c.end));
    if (std::string(c.path) == ".") {
      EXPECT_EQ(w.dir.get(), AT_FDCWD);
    }

    // From '/', through the working directory's name: every directory above it is walked.
    walked_path from_root;
    ASSERT_TRUE(trustwalk::walk_path(from_root, recording(), c.path)) << strerror(errno);
    EXPECT_TRUE(ends_on(from_root, c.end));
    EXPECT_EQ(from_root.path(), real(c.end));
  }
  walked_path w;
  EXPECT_FALSE(trustwalk::walk_path(w, refusing(), ""));
  EXPECT_EQ(errno, ENOENT);
}

// A walk that a caller splits itself takes the same steps; `given` names the caller's own text.
TEST_F(TrustWalk, ComponentByComponentAndTheGivenText) {
  walked_path w;
  ASSERT_TRUE(trustwalk::walk_begin(w, refusing(), true));
  for (const char* component : {"tmp", "..", "."})
    ASSERT_TRUE(trustwalk::walk_component(w, component));
  EXPECT_EQ(w.path(), "/");
  EXPECT_TRUE(trustwalk::walk_component(w, "..")) << "'/' is its own parent";
  EXPECT_EQ(w.path(), "/");

  std::vector<std::string> given;
  walk_rules rules = refusing();
  rules.hook = [&](const walked_path& at_step, walk_event event) {
    if (event == walk_event::entered) given.emplace_back(at_step.given);
    return true;
  };
  const std::string path = at("up//c/");
  ASSERT_TRUE(trustwalk::walk_path(w, rules, path.c_str()));
  ASSERT_GE(given.size(), 3u);
  // The link's target (a, b) is walked with no text of the caller's.
  const std::vector<std::string> last(given.end() - 3, given.end());
  EXPECT_EQ(last, (std::vector<std::string>{"", "", at("up//c")}));
  EXPECT_TRUE(w.given.empty()) << "only while walk_path runs";
}

// Another user's link is refused by the refusing rules and recorded by the recording ones, where
// the walk follows it; a directory of another user is judged by the recording rules only.
TEST_F(TrustWalk, OtherUsersLinksAndDirectoriesAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links away";
  const kit_test::user nobody = kit_test::unprivileged_user();
  symlink("a/b", "theirs");
  ASSERT_EQ(lchown(at("theirs").c_str(), nobody.uid, nobody.gid), 0);
  symlink(at("theirs"), "via-theirs");  // root's link that leads through theirs
  symlink("a/b", "mine");
  mkdir("their-dir");
  mkdir("their-dir/x");
  ASSERT_EQ(chown(at("their-dir").c_str(), nobody.uid, nobody.gid), 0);
  struct Case {
    const char* path;
    walk_rules (*rules)();
    bool ok;
    distrust doubt;
    const char* doubted;  // relative to the test directory
  } cases[] = {
      {"mine/c", refusing, true, distrust::none, ""},
      {"mine/c", recording, true, distrust::none, ""},
      {"theirs/c", refusing, false, distrust::owner, "theirs"},
      {"via-theirs/c", refusing, false, distrust::owner, "theirs"},
      {"theirs/c", recording, true, distrust::owner, "theirs"},
      {"via-theirs/c", recording, true, distrust::owner, "theirs"},
      {"their-dir/x", refusing, true, distrust::none, ""},
      {"their-dir/x", recording, true, distrust::owner, "their-dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.rules == refusing ? " refusing" : " recording"));
    walked_path w;
    errno = 0;
    EXPECT_EQ(trustwalk::walk_path(w, c.rules(), at(c.path).c_str()), c.ok);
    const int error = errno;
    EXPECT_EQ(w.doubt, c.doubt);
    EXPECT_EQ(w.doubted, *c.doubted != '\0' ? real(".") + "/" + c.doubted : "");
    if (c.ok) {
      EXPECT_TRUE(
          ends_on(w, std::string(c.path).starts_with("their-dir") ? "their-dir/x" : "a/b/c"));
    } else {
      EXPECT_EQ(w.failure, walk_failure::refused);
      EXPECT_EQ(error, EACCES);
    }
  }
}

TEST_F(TrustWalk, LinkLoopsEndInEloop) {
  symlink("loop", "loop");
  symlink("pong", "ping");
  symlink("ping", "pong");
  // A chain of exactly kMaxLinks links is followed; one more is too many.
  const auto link_name = [](int i) {
    std::string name = "l";
    name += std::to_string(i);
    return name;
  };
  for (int i = 1; i < trustwalk::kMaxLinks; ++i) symlink(link_name(i + 1), link_name(i));
  symlink("a", link_name(trustwalk::kMaxLinks));
  symlink("l1", "l0");
  struct Case {
    const char* path;
    int error;
  } cases[] = {
      {"loop", ELOOP}, {"loop/x", ELOOP}, {"ping/x", ELOOP}, {"l1/b", 0}, {"l0/b", ELOOP},
  };
  for (const rules_case& rules : kBothRules) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(rules.name) + " " + c.path);
      walked_path w;
      errno = 0;
      EXPECT_EQ(trustwalk::walk_path(w, rules.rules(), at(c.path).c_str()), c.error == 0);
      EXPECT_EQ(errno, c.error);
      if (c.error == 0) {
        EXPECT_EQ(w.links, trustwalk::kMaxLinks);
      }
    }
  }
}

// A directory looked into that its group or others may write, and is not sticky, breaks the
// rule where the rules ask for it: refused or recorded. The directory a walk ends in counts only
// once it is looked into.
TEST_F(TrustWalk, DirectoriesOthersMayWrite) {
  const mode_t modes[] = {0775, 0757, 0770, 01777, 01775, 0755};
  for (mode_t mode : modes) {
    std::string name = "m";
    name += std::to_string(mode);
    mkdir(name, mode);
    mkdir(name + "/x");
  }
  for (mode_t mode : modes) {
    std::string name = "m";
    name += std::to_string(mode);
    const bool shared = (mode & 022) != 0 && (mode & S_ISVTX) == 0;
    for (bool end_looked_into : {false, true}) {
      const std::string path = end_looked_into ? name : name + "/x";
      SCOPED_TRACE(path + (end_looked_into ? " looked into" : ""));
      struct Case {
        walk_rules (*rules)();
        bool judged;  // the rules judge such directories
      } rules_cases[] = {{refusing, false}, {refusing_shared, true}, {recording, true}};
      for (const auto& r : rules_cases) {
        walked_path w;
        const walk_rules rules = r.rules();
        bool ok = trustwalk::walk_path(w, rules, at(path).c_str());
        ASSERT_TRUE(ok || w.failure == walk_failure::refused) << strerror(errno);
        if (ok && end_looked_into) ok = trustwalk::walk_look_into(w);
        const bool breaks = shared && r.judged;
        EXPECT_EQ(w.doubt, breaks ? distrust::writable : distrust::none);
        EXPECT_EQ(w.doubted, breaks ? at(name) : "");
        EXPECT_EQ(ok, !breaks || !rules.refuse_breaks);
        if (!ok) {
          EXPECT_EQ(errno, EACCES);
        }
        if (ok && !end_looked_into) {
          EXPECT_TRUE(ends_on(w, path));
        }
      }
    }
  }
}

// The hook is told every directory the walk comes to, in order: what a caller needs to judge
// who can reach what the walk ends on.
TEST_F(TrustWalk, TheHookSeesEveryDirectoryPassed) {
  std::vector<std::string> seen;
  walk_rules rules = recording();
  rules.hook = [&](const walked_path& w, walk_event event) {
    const char* what[] = {"start ", "made ", "entered ", "parent "};
    seen.push_back(what[static_cast<int>(event)] + w.path());
    return true;
  };
  walked_path w;
  ASSERT_TRUE(trustwalk::walk_path(w, rules, at("up/../b/file").c_str()));
  const std::string top = real(".");
  std::vector<std::string> expected = {"start /"};
  for (size_t end = 1; end <= top.size(); ++end) {
    if (end == top.size() || top[end] == '/') expected.push_back("entered " + top.substr(0, end));
  }
  // The link "up" enters nothing of its own: its target a/b is entered.
  for (const char* step : {"entered /a", "entered /a/b", "parent /a", "entered /a/b"}) {
    std::string event = step;
    expected.push_back(event.insert(event.find('/'), top));
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(w.leaf, "file");
  // The chain holds the directories above the end, as walked.
  ASSERT_GE(w.chain.size(), 3u);
  EXPECT_EQ(w.chain.back().name, "b");
  EXPECT_EQ(w.chain[w.chain.size() - 2].name, "a");

  // A hook that says stop ends the walk with its own errno.
  rules.hook = [](const walked_path& at_step, walk_event) {
    errno = ECANCELED;
    return at_step.chain.size() < 3;
  };
  EXPECT_FALSE(trustwalk::walk_path(w, rules, at("a/b").c_str()));
  EXPECT_EQ(w.failure, walk_failure::stopped);
  EXPECT_EQ(errno, ECANCELED);
}

// Each change of the chain is told, so a caller can keep data of its own per walked directory,
// taken on the walk's descriptor, in step with it: across links relative and absolute, ".." in
// the path and in a target, and ".." above the start of a walk from the working directory.
TEST_F(TrustWalk, TheHookTellsEachChangeOfTheChain) {
  const kit_test::scoped_cwd here(at("a/b"));
  for (const std::string& path : {at("abs/../file"), at("through/../../../up/c"), at("dotdot/b/c"),
                                  std::string("../../abs/.."), std::string("c/../../b/file")}) {
    for (bool from_root : {true, false}) {
      SCOPED_TRACE(path + (from_root ? " from /" : " from the working directory"));
      std::vector<struct stat> mine;  // one status per walked directory, from the descriptor
      walk_rules rules = recording();
      rules.from_root = from_root;
      rules.hook = [&](const walked_path& w, walk_event event) {
        struct stat st {};
        const bool at_cwd = w.dir.get() == AT_FDCWD;
        EXPECT_EQ(at_cwd ? stat(".", &st) : fstat(w.dir.get(), &st), 0);
        if (event == walk_event::parent && w.chain.size() == mine.size()) mine.back() = st;
        if (event == walk_event::parent) mine.resize(w.chain.size());
        if (event == walk_event::start || event == walk_event::entered) {
          mine.resize(w.chain.size() - 1);
          mine.push_back(st);
        }
        EXPECT_EQ(mine.size(), w.chain.size());
        return true;
      };
      walked_path w;
      ASSERT_TRUE(trustwalk::walk_path(w, rules, path.c_str())) << strerror(errno);
      ASSERT_EQ(mine.size(), w.chain.size());
      for (size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(mine[i].st_dev, w.chain[i].st.st_dev) << i;
        EXPECT_EQ(mine[i].st_ino, w.chain[i].st.st_ino) << i;
      }
    }
  }
}

TEST_F(TrustWalk, MissingComponentsWithAndWithoutMaking) {
  const kit_test::scoped_cwd here(dir.path());
  const mode_t mask = umask(022);
  std::vector<std::string> events;
  walk_rules making = refusing();
  making.make_mode = 0750;
  making.hook = [&](const walked_path& w, walk_event event) {
    if (event == walk_event::made) events.push_back("made " + w.name);
    if (event == walk_event::entered)
      events.push_back(w.name + (w.chain.back().made ? " (made)" : ""));
    return true;
  };
  struct Case {
    const char* path;
    bool make;
    int error;
    std::vector<std::string> events;
  } cases[] = {
      {"new/x", false, ENOENT, {}},
      {"a/new/x", true, 0, {"a", "made new", "new (made)", "made x", "x (made)"}},
      {"a/new/x", true, 0, {"a", "new", "x"}},  // there now
      {"up/n2", true, 0, {"a", "b", "made n2", "n2 (made)"}},
      {"dangling", true, ENOENT, {}},  // a link's target is never made
      {"dangling/y", true, ENOENT, {}},
      {"a/b/file/z", true, ENOTDIR, {}},
      {"a/../m1/../m2", true, 0, {"a", "made m1", "m1 (made)", "made m2", "m2 (made)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.make ? " making" : ""));
    events.clear();
    walk_rules rules = making;
    rules.make = c.make;
    walked_path w;
    errno = 0;
    EXPECT_EQ(trustwalk::walk_path(w, rules, c.path), c.error == 0);
    EXPECT_EQ(errno, c.error);
    if (c.error != 0) continue;
    EXPECT_TRUE(ends_on(w, c.path));
    EXPECT_EQ(events, c.events);
  }
  umask(mask);
  EXPECT_FALSE(exists("nowhere"));
  EXPECT_FALSE(exists("new"));
  EXPECT_FALSE(exists("a/b/file/z"));
  EXPECT_EQ(mode_of("a/new"), 0750u);
  EXPECT_EQ(mode_of("a/new/x"), 0750u);
}

// Between the making of a directory and its opening, anyone who may write to the parent can put
// something else under its name: the walk takes only a directory of its own user that is empty.
TEST_F(TrustWalk, AMadeDirectorySwappedIsNotTaken) {
  const bool as_root = geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void(const std::string& made)> swap;
    walk_failure failure;
    int error;
  } cases[] = {
      {"left alone", [](const std::string&) {}, walk_failure::none, 0},
      {"a link in its place",
       [&](const std::string& made) {
         ASSERT_EQ(rename(made.c_str(), at("aside").c_str()), 0);
         ASSERT_EQ(::symlink(at("a/b").c_str(), made.c_str()), 0);
       },
       walk_failure::not_own, ENOTDIR},
      {"a file put in it",
       [&](const std::string& made) { kit_test::write_file(made + "/planted", ""); },
       walk_failure::not_own, EPERM},
      {"a directory with a file in its place",
       [&](const std::string& made) {
         ASSERT_EQ(rename(made.c_str(), at("aside").c_str()), 0);
         ASSERT_EQ(::mkdir(made.c_str(), 0755), 0);
         kit_test::write_file(made + "/planted", "");
       },
       walk_failure::not_own, EPERM},
      {"another user's directory in its place",
       [&](const std::string& made) {
         ASSERT_EQ(rename(made.c_str(), at("aside").c_str()), 0);
         ASSERT_EQ(::mkdir(made.c_str(), 0777), 0);
         const kit_test::user nobody = kit_test::unprivileged_user();
         ASSERT_EQ(chown(made.c_str(), nobody.uid, nobody.gid), 0);
       },
       walk_failure::not_own, EPERM},
  };
  for (const Case& c : cases) {
    if (!as_root && std::string(c.what).starts_with("another user")) continue;
    SCOPED_TRACE(c.what);
    walk_rules rules = refusing();
    rules.make = true;
    rules.make_mode = 0700;
    rules.hook = [&](const walked_path& w, walk_event event) {
      if (event == walk_event::made && w.name == "made") c.swap(w.path("made"));
      return true;
    };
    walked_path w;
    errno = 0;
    EXPECT_EQ(trustwalk::walk_path(w, rules, at("a/made/deeper").c_str()), c.error == 0);
    EXPECT_EQ(w.failure, c.failure);
    EXPECT_EQ(errno, c.error);
    EXPECT_FALSE(exists("a/made/deeper") && c.error != 0) << "nothing made in what came in";
    EXPECT_FALSE(exists("a/b/deeper"));
    std::filesystem::remove_all(at("a/made"));
    std::filesystem::remove_all(at("aside"));
  }
}

// A directory made without its owner's read permission cannot be listed by its owner: it is
// taken when it holds no directory, as only its owner can have written to it.
TEST_F(TrustWalk, AMadeDirectoryItsOwnerMayNotReadAsNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const kit_test::user nobody = kit_test::unprivileged_user();
  dir.give_to(nobody);
  struct Case {
    const char* path;
    bool plant;  // a directory is put into the made one before it is opened
    bool ok;
  } cases[] = {{"w/x", false, true}, {"y/z", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const kit_test::child_outcome outcome = kit_test::run_in_child([&] {
      if (!kit_test::become(nobody.uid, nobody.gid)) _exit(2);
      umask(0);
      walk_rules rules = refusing();
      rules.make = true;
      rules.make_mode = 0300;
      rules.hook = [&](const walked_path& w, walk_event event) {
        if (event == walk_event::made && c.plant)
          ::mkdirat(w.dir.get(), (w.name + "/in").c_str(), 0700);
        return true;
      };
      walked_path w;
      const bool ok = trustwalk::walk_path(w, rules, at(c.path).c_str());
      fprintf(stderr, "%s", ok ? "" : strerror(errno));
      _exit(ok ? 0 : 1);
    });
    EXPECT_EQ(outcome.status, c.ok ? 0 : 1) << outcome.err;
    EXPECT_EQ(outcome.err, c.ok ? "" : strerror(EPERM));
  }
  EXPECT_EQ(mode_of("w/x"), 0300u);
}

// A directory moved away while the walk stands in it: ".." would lead to its new parent, which
// the walk never looked at.
TEST_F(TrustWalk, DotDotOfAMovedDirectoryFails) {
  mkdir("elsewhere");
  walk_rules rules = recording();
  rules.hook = [&](const walked_path& w, walk_event event) {
    if (event == walk_event::entered && w.name == "c") {
      EXPECT_EQ(rename(at("a/b/c").c_str(), at("elsewhere/c").c_str()), 0);
    }
    return true;
  };
  walked_path w;
  errno = 0;
  EXPECT_FALSE(trustwalk::walk_path(w, rules, at("a/b/c/../file").c_str()));
  EXPECT_EQ(w.failure, walk_failure::moved);
  EXPECT_EQ(errno, EAGAIN);
}

// Chains of hundreds of directories are walked, made and walked back out of with a few
// descriptors: the walk holds one directory at a time.
TEST_F(TrustWalk, DeepChainsUnderALowDescriptorLimit) {
  constexpr int kDepth = 600;
  constexpr rlim_t kLimit = 24;
  std::string chain = at("deep");
  for (int i = 0; i < kDepth; ++i) chain += "/d";
  std::string back = chain;
  for (int i = 0; i < kDepth; ++i) back += "/..";
  const kit_test::child_outcome outcome = kit_test::run_in_child([&] {
    const rlimit low = {kLimit, kLimit};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(2);
    walk_rules making = refusing();
    making.make = true;
    making.make_mode = 0755;
    for (const auto& [path, rules] : {std::pair{chain, making}, std::pair{chain, recording()},
                                      std::pair{back, recording()}, std::pair{back, refusing()}}) {
      walked_path w;
      if (!trustwalk::walk_path(w, rules, path.c_str())) {
        fprintf(stderr, "%s\n", strerror(errno));
        _exit(1);
      }
    }
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(exists("deep/d/d/d"));
  // Deepest first, by name: quicker than the work directory's removal of a deep tree.
  for (std::string name = chain; name != at("deep"); name.resize(name.size() - 2))
    ASSERT_EQ(rmdir(name.c_str()), 0) << strerror(errno);
}

}  // namespace

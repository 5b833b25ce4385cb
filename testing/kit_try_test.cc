// The first commands of the README ("Try each program"), run as the README writes them: through
// bash from the top of a view of the source tree whose build/ is this build, with the output the
// README shows. Each command must also stand in the README as a code block of its own.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/runner.h"

namespace {

// The text as a README code block: every line indented by four blanks, a blank line around it.
std::string block(const std::string& text) {
  std::string out = "\n";
  std::string::size_type start = 0;
  while (start < text.size()) {
    const std::string::size_type end = text.find('\n', start);
    out += "    " + text.substr(start, end - start + 1);
    start = end + 1;
  }
  return out + "\n";
}

bool readme_shows(const std::string& text) {
  static const std::string readme = kit_test::read_file(KIT_SOURCE_DIR "/README.md");
  return readme.find(block(text)) != std::string::npos;
}

class KitTry : public testing::Test {
 protected:
  // The view: the source tree's entries the commands use, and build/ for this build.
  void SetUp() override {
    for (const std::string name :
         {"README.md", "man", "proxyenv", "scripts", "testing", "tindrel"}) {
      ASSERT_EQ(symlink((KIT_SOURCE_DIR "/" + name).c_str(), (view_ / name).c_str()), 0) << name;
    }
    ASSERT_EQ(symlink(KIT_BUILD_DIR, (view_ / "build").c_str()), 0);
  }

  kit_test::run_result run(const std::string& commands) {
    EXPECT_TRUE(readme_shows(commands)) << "not a code block of the README:\n" << commands;
    return kit_test::run(
        {.program = "/bin/bash",
         .argv = {"bash", "-c", commands},
         .env = {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + view_.path()},
         .cwd = view_.path(),
         .timeout_ms = 120000});
  }

  kit_test::temp_dir view_;
};

TEST_F(KitTry, InstallAndProxyenvPrintWhatTheReadmeShows) {
  const struct {
    std::string commands;
    std::string out;
  } cases[] = {
      {"d=$(mktemp -d)\n"
       "build/bin/install -D -m 0640 README.md \"$d/doc/README\"\n"
       "find \"$d\" -mindepth 1 -printf '%m %P\\n'; rm -r \"$d\"\n",
       "755 doc\n640 doc/README\n"},
      {"WINEPREFIX=proxyenv/examples build/bin/proxyenv\n",
       "export http_proxy=http://proxy.example:8080/ ; export ftp_proxy=http://proxy.example:8080/ "
       "; export https_proxy=http://proxy.example:8080/ ; export no_proxy='localhost;127.0.0.1'\n"},
  };
  for (const auto& c : cases) {
    const kit_test::run_result r = run(c.commands);
    EXPECT_EQ(r.out, c.out) << c.commands;
    EXPECT_TRUE(readme_shows(c.out)) << "the README does not show:\n" << c.out;
    EXPECT_EQ(r.err, "") << c.commands;
    EXPECT_EQ(r.status, 0) << c.commands;
  }
}

TEST_F(KitTry, ManShowsThePageOfLs) {
  if (!kit_test::exists("/usr/share/man/man1/ls.1.gz")) GTEST_SKIP() << "no page of ls here";
  const kit_test::run_result r = run("build/bin/man -C man/etc/man.conf ls\n");
  EXPECT_NE(r.out.find("ls - list directory contents"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The card itself is checked answer by answer in tindrel's card tests; this is the script that
// sets up the daemon, the simulator and the card around the program.
TEST_F(KitTry, TindrelOnTheExampleCardAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const kit_test::run_result r = run("scripts/try-tindrel\n");
  const std::string first = "3b:d2:18:00:81:31:fe:58:c9:01:14\nInfo : KIT TEST\n";
  const std::string last = "\nPath to current DF:\n3F 00 50 15 ?.P.\n";
  EXPECT_EQ(r.out.substr(0, first.size()), first) << r.out;
  EXPECT_TRUE(r.out.ends_with(last)) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace

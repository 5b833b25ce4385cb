// End-to-end tests of man's cat pages: when they are written, kept, refreshed and shown, and what
// an interrupt, a hangup or a termination during the write leaves behind. The fixture and its
// conventions are in man_cli_fixture.h.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "man_cli_fixture.h"
#include "testing/expect_run.h"
#include "testing/runner.h"
#include "testing/wait.h"

namespace {

using kit_test::expect_run;
using kit_test::run_result;
using namespace man_test;

// ---- Real formatting ------------------------------------------------------------------------

// The page-end requests reach the formatter unchanged under every shell: the cat page
// written with -F, and the page shown from it on a terminal, are the pipeline run by hand.
TEST_F(ManCli, CatPageOfARealPageIsThePipelineRunByHandUnderEveryShell) {
  // Without continuous rendering the page is 1100 inches long until its end is set.
  configure(real_commands() + "NROFF /usr/bin/nroff -Tutf8 -mandoc -rcR=0\n");
  const std::string src = tree("man1/real.1");
  const std::string rest = ") | /usr/bin/tbl | /usr/bin/nroff -Tutf8 -mandoc -rcR=0)";
  const std::string start = "(cd " + tree() + " && (echo \".pl 1100i\"; /bin/cat '" + src + "'";
  const run_result by_hand = sh(start + kPageEnd + rest);
  const run_result without_end = sh(start + rest);
  // The page-end requests trim the blank lines of the long page.
  ASSERT_LT(by_hand.out.size() * 10, without_end.out.size());
  for (const char* shell : kShells) {
    ASSERT_EQ(::unlink(cache("cat1/real.1.bz2").c_str()) == 0 || errno == ENOENT, true);
    expect_run(man({.args = {"-F", "real"}, .shell = shell}), "", kFormatting, 0, shell);
    EXPECT_EQ(bunzip("cache/cat1/real.1.bz2"), by_hand.out) << shell;
    EXPECT_EQ(mode_of("cache/cat1/real.1.bz2"), 0444u) << shell;
    expect_run(man({.args = {"real"}, .terminal = true, .shell = shell}), by_hand.out, "", 0,
               shell);
  }
  // The lines themselves, through the stub formatter.
  configure("");
  for (const char* shell : kShells) {
    expect_run(man({.args = {"-F", "ls"}, .shell = shell}), "", kFormatting, 0, shell);
    EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), formatted(kLsPage, true)) << shell;
  }
}

// ---- The cat page cycle ---------------------------------------------------------------------

TEST_F(ManCli, FreshCatPageIsShownWithoutFormatting) {
  bzip("cache/cat1/ls.1", "fresh cat page\n");
  age("tree/man1/ls.1", 100);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\nfresh cat page\n", "", 0);
  // The same equal time counts as fresh.
  age("tree/man1/ls.1", 0);
  age("cache/cat1/ls.1.bz2", 0);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\nfresh cat page\n", "", 0);
  // -w and -W tell where it is; off a terminal too.
  expect_run(man({.args = {"-w", "ls"}}),
             cache("cat1/ls.1.bz2") + " (<-- " + tree("man1/ls.1") + ")\n", "", 0);
  expect_run(man({.args = {"-W", "ls"}}), cache("cat1/ls.1.bz2") + "\n" + tree("man1/ls.1") + "\n",
             "", 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1.bz2"});
}

TEST_F(ManCli, CatPageIsWrittenCompressedWithMode0444AndShown) {
  const std::string page = formatted(kLsPage, true);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + page, kFormatting, 0);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), page);
  EXPECT_EQ(mode_of("cache/cat1/ls.1.bz2"), 0444u);
  // Shown again from the cat page, nothing formatted.
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + page, "", 0);
  // A newer source refreshes it.
  age("cache/cat1/ls.1.bz2", 100);
  write("tree/man1/ls.1", ".TH LS 1\nnew text\n");
  const std::string fresh = formatted(".TH LS 1\nnew text\n", true);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + fresh, kFormatting, 0);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), fresh);
  EXPECT_EQ(mode_of("cache/cat1/ls.1.bz2"), 0444u);
  // -c formats again although the cat page is fresh.
  expect_run(man({.args = {"-c", "ls"}, .terminal = true}), "[pager]\n" + fresh, kFormatting, 0);
  // A .so page stores its cat page under the page it includes.
  expect_run(man({.args = {"so"}, .terminal = true}), "[pager]\n" + fresh, "", 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1.bz2"});
  // -w without a fresh cat page names the source; nothing is written.
  age("cache/cat1/ls.1.bz2", 100);
  expect_run(man({.args = {"-w", "ls"}}), tree("man1/ls.1\n"), "", 0);
}

TEST_F(ManCli, PreformatWritesCatPagesAndShowsNothing) {
  expect_run(man({.args = {"-F", "ls"}}), "", kFormatting, 0);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), formatted(kLsPage, true));
  EXPECT_EQ(mode_of("cache/cat1/ls.1.bz2"), 0444u);
  // The cat directory has no cat3: no cat page, and nothing else is done for the page.
  expect_run(man({.args = {"-F", "printf"}}), "",
             "Couldn't open " + cache("cat3/printf.3.bz2") + " for writing.\n", 1);
  EXPECT_EQ(listing("cache"), std::vector<std::string>{"cat1/"});
  // Nor is an HTML page shown.
  expect_run(man({.args = {"-F", "web"}}), "", "", 0);
  // A page given by path has no cat page: nothing is formatted, and the run says so.
  expect_run(man({.args = {"-F", "./man1/ls.1"}, .cwd = tree()}), "",
             "./man1/ls.1: a page given by path has no cat page\n", 1);
  write("page.1", kLsPage);
  expect_run(man({.args = {"-F", "./page.1"}}), "",
             "./page.1: a page given by path has no cat page\n", 1);
  // -F rewrites a fresh cat page too.
  age("tree/man1/ls.1", 100);
  expect_run(man({.args = {"-F", "ls"}}), "", kFormatting, 0);
}

TEST_F(ManCli, WithoutCompressorCatPagesArePlain) {
  configure("COMPRESS\n");
  const std::string page = formatted(kLsPage, true);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + page, kFormatting, 0);
  EXPECT_EQ(read("cache/cat1/ls.1"), page);
  EXPECT_EQ(mode_of("cache/cat1/ls.1"), 0444u);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1"});
  expect_run(man({.args = {"-w", "ls"}}), cache("cat1/ls.1") + " (<-- " + tree("man1/ls.1") + ")\n",
             "", 0);
}

// A cat page rewritten because it was missing or empty takes the place of its other forms: the
// plain page and the page under another ending with an expander. Other pages' files stay.
TEST_F(ManCli, NewCatPageRemovesOnlyOtherFormsOfTheSamePage) {
  struct Case {
    bool uncompressor_lines;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {true, {"ls.1.bz2", "ls.1.gz.bz2", "ls.1.old", "ls.10.bz2", "ls.1x.bz2", "ls.1~"}},
      // Without uncompressor lines only .bz2 (COMPRESS_EXT) has an expander: .gz stays.
      {false,
       {"ls.1.bz2", "ls.1.gz", "ls.1.gz.bz2", "ls.1.old", "ls.10.bz2", "ls.1x.bz2", "ls.1~"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(cache("cat1"));
    mkdir("cache/cat1");
    std::string conf = read("man.conf");
    if (!c.uncompressor_lines) {
      for (const char* line : {".gz /bin/gzip -c -d\n", ".bz2 /usr/bin/bzip2 -c -d\n"}) {
        conf.insert(conf.find(line), 1, '#');
      }
      write("man.conf", conf);
    }
    write("cache/cat1/ls.1.bz2", "");
    for (const char* other :
         {"ls.1", "ls.1.gz", "ls.1x.bz2", "ls.1.old", "ls.1.gz.bz2", "ls.10.bz2", "ls.1~"})
      write("cache/cat1/" + std::string(other), "other\n");
    expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + formatted(kLsPage, true),
               kFormatting, 0);
    EXPECT_EQ(listing("cache/cat1"), c.left) << c.uncompressor_lines;
    configure("");
  }
}

TEST_F(ManCli, RefreshOfAnOlderCatPageKeepsTheOtherForms) {
  bzip("cache/cat1/ls.1", "old\n");
  age("cache/cat1/ls.1.bz2", 100);
  write("cache/cat1/ls.1", "plain\n");
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + formatted(kLsPage, true),
             kFormatting, 0);
  EXPECT_EQ(listing("cache/cat1"), (std::vector<std::string>{"ls.1", "ls.1.bz2"}));
}

TEST_F(ManCli, PagesThatCannotHaveACatPageGoStraightToThePager) {
  const std::string direct = "[pager]\n" + formatted(kLsPage, true);
  // No cat directory: nothing is created, no message.
  std::filesystem::remove_all(cache("cat1"));
  expect_run(man({.args = {"ls"}, .terminal = true}), direct, "", 0);
  EXPECT_EQ(listing("cache"), std::vector<std::string>{});
  mkdir("cache/cat1");
  // An empty source page: message 50, then formatted straight into the pager, on a terminal or
  // not; no system error that no call set. By path no message.
  write("tree/man1/empty.1", "");
  const std::string no_stat = "Warning: cannot stat file " + tree("man1/empty.1") + "!\n";
  expect_run(man({.args = {"empty"}, .terminal = true}), "[pager]\n" + formatted("", true), no_stat,
             0);
  expect_run(man({.args = {"empty"}}), "[pager]\n" + formatted("", false), no_stat, 0);
  expect_run(man({.args = {"-w", "empty"}}), tree("man1/empty.1\n"), no_stat, 0);
  expect_run(man({.args = {"./man1/empty.1"}, .cwd = tree()}), "[pager]\n" + formatted("", false),
             "", 0);
  // A directory where the cat page would be: left alone.
  mkdir("cache/cat1/ls.1.bz2");
  expect_run(man({.args = {"ls"}, .terminal = true}), direct, "", 0);
  // -F writes cat pages only: it says so and fails.
  expect_run(man({.args = {"-F", "ls"}}), "",
             "Couldn't open " + cache("cat1/ls.1.bz2") + " for writing.\n", 1);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1.bz2/"});
  // A line length outside 66 to 80 on a terminal: no cat page.
  ::rmdir(cache("cat1/ls.1.bz2").c_str());
  expect_run(
      man({.args = {"ls"}, .terminal = true, .env = {"COLUMNS=100"}}),
      "[pager]\n[fmt]\n.ll 9.0i\n.nr LL 9.0i\n.pl 1100i\n" + std::string(kLsPage) + kPageEndLines,
      "", 0);
  // NOCACHE: never, not even with -F.
  configure("NOCACHE\n");
  expect_run(man({.args = {"-F", "ls"}}), "",
             "Couldn't open " + cache("cat1/ls.1.bz2") + " for writing.\n", 1);
  expect_run(man({.args = {"ls"}, .terminal = true}), direct, "", 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

// A link at the cat page path is never followed: the page takes the direct road, and the file
// the link points to keeps its text and mode.
TEST_F(ManCli, LinkAtTheCatPagePathIsLeftAlone) {
  write("victim", "victim text\n", 0644);
  ASSERT_EQ(::symlink(at("victim").c_str(), cache("cat1/ls.1.bz2").c_str()), 0);
  age("tree/man1/ls.1", 100);
  const std::string direct = "[pager]\n" + formatted(kLsPage, true);
  expect_run(man({.args = {"ls"}, .terminal = true}), direct, "", 0);
  expect_run(man({.args = {"-c", "ls"}, .terminal = true}), direct, "", 0);
  expect_run(man({.args = {"-w", "ls"}}), tree("man1/ls.1\n"), "", 0);
  EXPECT_EQ(read("victim"), "victim text\n");
  EXPECT_EQ(mode_of("victim"), 0644u);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1.bz2@"});
  // A dangling link is left alone as well.
  ASSERT_EQ(::unlink(at("victim").c_str()), 0);
  expect_run(man({.args = {"ls"}, .terminal = true}), direct, "", 0);
  EXPECT_FALSE(exists("victim"));
}

struct FailedWriteCase {
  std::string config;
  std::vector<std::string> args;
  std::string out;
  std::string err;  // after the message "Formatting page..."
  int status;
};

// A writing command that fails (in any stage), or leaves a cat page without text, leaves no cat
// page; the page is then shown directly, or with -F counts as failed (or, without text, as not
// shown).
TEST_F(ManCli, FailedOrEmptyCatPageWriteLeavesNoCatPage) {
  stub("emptyfmt", "cat >/dev/null");
  const std::string src = tree("man1/ls.1");
  const std::string direct = "[pager]\n" + formatted(kLsPage, true);
  const std::string fmt = stub_path("fmt");
  const std::string failfmt = stub_path("failfmt");
  auto message14 = [&](const std::string& formatter, const std::string& rest, int status) {
    const std::string p = pipeline(true);
    return "Error executing formatting or display command.\nSystem command (cd " + tree() + " && " +
           p.substr(0, p.rfind(fmt)) + formatter + rest + ") exited with status " +
           std::to_string(status) + ".\n";
  };
  const FailedWriteCase cases[] = {
      {"COMPRESS /bin/false\n", {"ls"}, direct, message14(fmt, " | /bin/false", 1), 0},
      {"COMPRESS /bin/false\n", {"-F", "ls"}, "", message14(fmt, " | /bin/false", 1), 1},
      // The formatter fails inside the pipeline: its own status counts, and the direct road
      // would fail the same way.
      {"NROFF " + failfmt + "\n", {"ls"}, "", message14(failfmt, " | /usr/bin/bzip2 -c", 3), 1},
      {"NROFF " + failfmt + "\n",
       {"-F", "ls"},
       "",
       message14(failfmt, " | /usr/bin/bzip2 -c", 3),
       1},
      // Without a compressor CAT writes the file.
      {"NROFF " + failfmt + "\nCOMPRESS\n", {"ls"}, "", message14(failfmt, " | /bin/cat", 3), 1},
      // A pipeline that cannot be cut into stages tells no compressor failure apart: the page
      // is not formatted a second time.
      {"NROFF " + failfmt + " && :\n",
       {"ls"},
       "",
       message14(failfmt + " && :", " | /usr/bin/bzip2 -c", 3),
       1},
      // A formatter that succeeds on nothing: the compressor still writes a few bytes.
      {"NROFF " + stub_path("emptyfmt") + "\n", {"ls"}, "[pager]\n", "", 0},
      {"NROFF " + stub_path("emptyfmt") + "\n", {"-F", "ls"}, "", "No manual entry for ls\n", 1},
  };
  for (const FailedWriteCase& c : cases) {
    configure(c.config);
    // Another form of the page stays when no new cat page replaces it.
    write("cache/cat1/ls.1.gz", "other form\n");
    expect_run(man({.args = c.args, .terminal = true}), c.out, kFormatting + c.err, c.status,
               c.config);
    EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1.gz"}) << c.config;
  }
}

// With MAN_HP_DIREXT the directory's ending names the expander: a cat page whose formatter gave
// nothing is a compressor's few bytes of nothing there too, and is not kept.
TEST_F(ManCli, DirectoryEndingLayoutKeepsOnlyCatPagesWithText) {
  stub("emptyfmt", "cat >/dev/null");
  for (const char* d : {"tree/man1.Z", "cache/cat1.Z"}) mkdir(d);
  sh("printf '.TH X 1\\nx page\\n' | bzip2 -c > '" + tree("man1.Z/x.1") + "'");
  const std::string layout = ".Z /usr/bin/bzip2 -c -d\n";
  struct Case {
    std::string formatter;
    std::string err;
    int status;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {stub_path("emptyfmt"), "No manual entry for x\n", 1, {}},
      {stub_path("fmt"), "", 0, {"x.1"}},
  };
  for (const Case& c : cases) {
    configure("NROFF " + c.formatter + "\n" + layout);
    expect_run(man({.args = {"-F", "x"}, .env = {"MAN_HP_DIREXT=.Z"}}), "", kFormatting + c.err,
               c.status, c.formatter);
    EXPECT_EQ(listing("cache/cat1.Z"), c.left) << c.formatter;
  }
  expect_run(man({.args = {"x"}, .terminal = true, .env = {"MAN_HP_DIREXT=.Z"}}),
             "[pager]\n" + formatted(".TH X 1\nx page\n", true), "", 0);
}

// An interrupt while the cat page is written ends the run with status 1 and leaves no partly
// written cat page.
TEST_F(ManCli, InterruptDuringCatPageWriteRemovesThePartialCatPage) {
  // The formatter writes some text, tells its process group, and waits to be interrupted.
  stub("slowfmt", "echo partial\nawk '{print $5}' /proc/$$/stat > '" + at("pgid.tmp") + "'\nmv '" +
                      at("pgid.tmp") + "' '" + at("pgid") + "'\nexec sleep 600");
  configure("NROFF " + stub_path("slowfmt") + "\nCOMPRESS\n");

  run_result r;
  std::thread runner([&] { r = man({.args = {"-F", "ls"}}); });
  // Wait for the formatter's marker (moved into place whole) and for its text to have passed the
  // writing stage into the hidden file, with a deadline.
  const bool seen = kit_test::wait_until(
      [&] {
        if (!exists("pgid")) return false;
        const auto files = listing("cache/cat1");
        return files.size() == 1 && read("cache/cat1/" + files[0]) == "partial\n";
      },
      std::chrono::seconds(20));
  // The run is always waited for (the runner's time limit ends it when no interrupt came).
  if (seen) {
    // The page is written beside the cat page, under a short hidden name of fixed length.
    const auto during = listing("cache/cat1");
    EXPECT_EQ(during.size(), 1u);
    if (during.size() == 1) {
      EXPECT_EQ(during[0].rfind(".man", 0), 0u) << during[0];
      EXPECT_EQ(during[0].size(), 12u) << during[0];
      EXPECT_EQ(read("cache/cat1/" + during[0]), "partial\n");
    }
    const pid_t group = std::stoi(read("pgid"));
    EXPECT_GT(group, 1);
    if (group > 1) {
      EXPECT_EQ(kill(-group, SIGINT), 0);
    }
  }
  runner.join();
  ASSERT_TRUE(seen) << "the formatter did not start";
  expect_run(r, "", kFormatting, 1);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

// A link swapped in at the cat page path while the page is formatted is never written through:
// the page goes into a new file beside it, which then takes the link's place. The link comes
// right before the writing command starts (the stand-in renames it in place), or from the
// expander of the compressed source on its call SWAP_AT: the second call is the command's own
// stage (the first reads the first line).
TEST_F(ManCli, LinkSwappedInDuringTheWriteIsNeverFollowed) {
  write("victim", "victim text\n", 0600);
  stub("swapgz", "n=$(cat '" + at("calls") + "' 2>/dev/null || echo 0); n=$((n + 1)); echo $n > '" +
                     at("calls") + "'\nif [ $n = \"$SWAP_AT\" ]; then ln -sfn '" + at("victim") +
                     "' '" + cache("cat1/gz.1.bz2") + "'; fi\nexec /bin/gzip -c -d \"$@\"");
  std::string conf = read("man.conf");
  const std::string gzip_line = ".gz /bin/gzip -c -d\n";
  conf.replace(conf.find(gzip_line), gzip_line.size(), ".gz " + stub_path("swapgz") + "\n");
  write("man.conf", conf);
  const std::string page = formatted(kGzPage, true);
  struct Case {
    std::string swap_at;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"start", {"gz"}, "[pager]\n" + page},
      {"2", {"gz"}, "[pager]\n" + page},
      {"start", {"-F", "gz"}, ""},
      {"2", {"-F", "gz"}, ""},
  };
  for (const Case& c : cases) {
    const std::string what = c.swap_at + " " + c.args[0];
    ::unlink(at("calls").c_str());
    ::unlink(cache("cat1/gz.1.bz2").c_str());
    ::unlink(at("link").c_str());
    symlink(at("victim"), "link");
    std::vector<std::string> env = {"SWAP_AT=" + c.swap_at};
    if (c.swap_at == "start")
      env = {std::string("LD_PRELOAD=") + MAN_STAND_IN_SYSTEM,
             "ASAN_OPTIONS=verify_asan_link_order=0", "STAND_IN_SWAP_FROM=" + at("link"),
             "STAND_IN_SWAP_TO=" + cache("cat1/gz.1.bz2"), "STAND_IN_SWAP_AT=/usr/bin/bzip2 -c"};
    expect_run(man({.args = c.args, .terminal = true, .env = env}), c.out, kFormatting, 0, what);
    EXPECT_EQ(read("calls"), "2\n") << what;
    EXPECT_EQ(read("victim"), "victim text\n") << what;
    EXPECT_EQ(mode_of("victim"), 0600u) << what;
    EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"gz.1.bz2"}) << what;
    EXPECT_EQ(bunzip("cache/cat1/gz.1.bz2"), page) << what;
    EXPECT_EQ(mode_of("cache/cat1/gz.1.bz2"), 0444u) << what;
  }
}

// A hangup, a termination or an interrupt while a cat page is written ends the run with status 1
// and leaves the cat page as it was: the formatter stand-in writes part of the page, takes a copy
// of what a reader sees at the cat page path, signals man's process group (or man alone) and
// writes the rest. Under every shell.
TEST_F(ManCli, SignalDuringCatPageWriteLeavesTheOldCatPageWhole) {
  stub("sigfmt", "echo first part\ncp '" + cache("cat1/ls.1.bz2") + "' '" + at("seen") +
                     "'\ngroup=$(awk '{print $5}' /proc/$$/stat)\nif [ \"$TARGET\" = group ]; "
                     "then kill -s $SIG 0; else kill -s $SIG $group; fi\necho second part\n"
                     "exec cat");
  configure("NROFF " + stub_path("sigfmt") + "\n");
  bzip("cache/cat1/ls.1", "old page\n");
  age("cache/cat1/ls.1.bz2", 50);
  age("tree/man1/ls.1", 100);
  const std::string old_page = read("cache/cat1/ls.1.bz2");
  struct Case {
    std::string signal;
    std::string target;
    int killed_by = 0;  // the run ends by this signal, as its default action has it
  };
  const Case cases[] = {
      {"HUP", "group"},
      {"TERM", "group"},
      {"INT", "group"},
      // man alone: the command ends normally, the new page is whole, and still not kept.
      {"TERM", "man"},
      {"HUP", "man"},
      // Any other signal whose default ends the run ends it so, the new file removed first.
      {"QUIT", "man", SIGQUIT},
      {"USR1", "man", SIGUSR1},
      {"PIPE", "man", SIGPIPE},
  };
  for (const char* shell : kShells) {
    for (const Case& c : cases) {
      const std::string what = std::string(shell) + " " + c.signal + " " + c.target;
      ::unlink(at("seen").c_str());
      run_result r = man(
          {.args = {"-F", "ls"}, .env = {"SIG=" + c.signal, "TARGET=" + c.target}, .shell = shell});
      // mksh and posh tell of every command that a termination ended, as they always do.
      for (size_t at; (at = r.err.find("Terminated \n")) != std::string::npos;)
        r.err.erase(at, std::strlen("Terminated \n"));
      expect_run(r, "", kFormatting, c.killed_by == 0 ? 1 : -1, what);
      EXPECT_EQ(r.signal, c.killed_by) << what;
      EXPECT_EQ(read("seen"), old_page) << what;
      EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{"ls.1.bz2"}) << what;
      EXPECT_EQ(read("cache/cat1/ls.1.bz2"), old_page) << what;
    }
  }
  // Without a signal the new page takes the old one's place.
  configure("");
  expect_run(man({.args = {"-F", "ls"}}), "", kFormatting, 0);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), formatted(kLsPage, true));
}

// A hangup, a termination or an interrupt that the caller had ignored (as a script's background
// job has SIGINT) stays ignored while a cat page is written, for man and for the programs it
// runs: the signal sent to the whole process group changes nothing, and the new cat page is
// kept.
TEST_F(ManCli, SignalsTheCallerIgnoredStayIgnoredDuringTheWrite) {
  stub("sigfmt", "echo first part\nkill -s $SIG 0\necho second part\nexec cat");
  configure("NROFF " + stub_path("sigfmt") + "\n");
  for (const char* sig : {"HUP", "TERM", "INT"}) {
    ::unlink(cache("cat1/ls.1.bz2").c_str());
    kit_test::command c = command_for({.args = {"-F", "ls"}, .env = {std::string("SIG=") + sig}});
    c.argv.insert(c.argv.begin(),
                  {kSh, "-c", std::string("trap '' ") + sig + "; exec \"$0\" \"$@\"", c.program});
    c.argv.erase(c.argv.begin() + 4);  // man's own argv[0]: the program path stands for it
    c.program = kSh;
    expect_run(kit_test::run(c), "", kFormatting, 0, sig);
    EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"),
              "first part\nsecond part\n.pl 1100i\n" + std::string(kLsPage) + kPageEndLines)
        << sig;
  }
}

// Started with a standard descriptor closed, man opens the empty device in its place, so the new
// cat page never takes it: with standard input closed the compressed page is still checked
// through its expander and kept.
TEST_F(ManCli, ACatPageIsWrittenWithAStandardDescriptorClosed) {
  for (const bool input : {true, false}) {
    ASSERT_EQ(::unlink(cache("cat1/ls.1.bz2").c_str()) == 0 || errno == ENOENT, true);
    kit_test::command c = command_for({.args = {"-F", "ls"}});
    (input ? c.close_stdin : c.close_stdout) = true;
    const char* what = input ? "standard input closed" : "standard output closed";
    expect_run(kit_test::run(c), "", kFormatting, 0, what);
    EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), formatted(kLsPage, true)) << what;
    EXPECT_EQ(mode_of("cache/cat1/ls.1.bz2"), 0444u) << what;
  }
}

// The content of a new cat page is checked before the signals are held back: an interrupt still
// ends a check that would not end (the stand-in expander, called without a file for the check,
// interrupts its process group and then waits without end).
TEST_F(ManCli, InterruptDuringTheContentCheckEndsTheRun) {
  stub("hangbz",
       "if [ $# = 0 ]; then kill -s INT 0; exec sleep 600; fi\n"
       "exec /usr/bin/bzip2 -c -d \"$@\"");
  std::string conf = read("man.conf");
  const std::string bz2_line = ".bz2 /usr/bin/bzip2 -c -d\n";
  conf.replace(conf.find(bz2_line), bz2_line.size(), ".bz2 " + stub_path("hangbz") + "\n");
  write("man.conf", conf);
  kit_test::command c = command_for({.args = {"-F", "ls"}});
  c.timeout_ms = 10000;
  expect_run(kit_test::run(c), "", kFormatting, 1);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

// A name put in place of the hidden file while the page is formatted (a fifo, a link) is never
// read, followed or renamed: the stand-in compressor writes the page, then moves the hidden file
// away and puts the fifo or the link at its name. The page goes the direct road; with -F the run
// says that the cat page cannot be written.
TEST_F(ManCli, NameSwappedInForTheHiddenFileIsNeverReadOrRenamed) {
  write("victim", "victim text\n", 0600);
  stub("swapzip", "/usr/bin/bzip2 -c\ncd '" + cache("cat1") +
                      "'\nhidden=$(ls -A | grep '^\\.man')\nmv \"$hidden\" ../moved\n"
                      "case $SWAP in fifo) mkfifo \"$hidden\";; link) ln -s '" +
                      at("victim") + "' \"$hidden\";; esac");
  configure("COMPRESS " + stub_path("swapzip") + "\n");
  const std::string direct = "[pager]\n" + formatted(kLsPage, true);
  const std::string no_write = "Couldn't open " + cache("cat1/ls.1.bz2") + " for writing.\n";
  struct Case {
    std::string swap;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"fifo", {"ls"}, direct, kFormatting, 0},
      {"link", {"ls"}, direct, kFormatting, 0},
      {"fifo", {"-F", "ls"}, "", kFormatting + no_write, 1},
      {"link", {"-F", "ls"}, "", kFormatting + no_write, 1},
  };
  for (const Case& c : cases) {
    const std::string what = c.swap + " " + c.args[0];
    std::filesystem::remove_all(cache("cat1"));
    mkdir("cache/cat1");
    kit_test::command cmd =
        command_for({.args = c.args, .terminal = true, .env = {"SWAP=" + c.swap}});
    cmd.timeout_ms = 10000;
    expect_run(kit_test::run(cmd), c.out, c.err, c.status, what);
    const auto left = listing("cache/cat1");
    ASSERT_EQ(left.size(), 1u) << what;
    EXPECT_EQ(left[0].rfind(".man", 0), 0u) << what;
    EXPECT_EQ(left[0].back() == '@', c.swap == "link") << what;
    EXPECT_EQ(read("victim"), "victim text\n") << what;
    EXPECT_EQ(mode_of("victim"), 0600u) << what;
    EXPECT_EQ(bunzip("cache/moved"), formatted(kLsPage, true)) << what;
  }
}

// A new cat page's hidden file whose status cannot be had counts as not created: its name is
// removed at once (the preloaded stand-in fails that one fstat), and no hidden file is left.
TEST_F(ManCli, HiddenFileWithoutStatusIsRemovedAtOnce) {
  const std::string no_write = "Couldn't open " + cache("cat1/ls.1.bz2") + " for writing.\n";
  expect_run(man({.args = {"-F", "ls"},
                  .env = {std::string("LD_PRELOAD=") + MAN_STAND_IN_SYSTEM,
                          "ASAN_OPTIONS=verify_asan_link_order=0", "STAND_IN_FSTAT_FAIL=1"}}),
             "", kFormatting + no_write, 1);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

// A cat page is opened once and shown from that descriptor: a fifo that the tree's owner puts at
// its name afterwards is never read (the stand-in expander, or CAT, puts it there as it starts,
// then reads what it was given). A fresh cat page on a terminal; in a batch run a cat page
// without source, compressed or plain.
TEST_F(ManCli, FifoPutAtACatPageAfterItWasOpenedIsNeverRead) {
  stub("fifobz", "mkfifo '" + at("fifo") + "' && mv '" + at("fifo") +
                     "' \"$FIFO_AT\"\nexec /usr/bin/bzip2 -c -d \"$@\"");
  stub("fifocat",
       "mkfifo '" + at("fifo") + "' && mv '" + at("fifo") + "' \"$FIFO_AT\"\nexec /bin/cat \"$@\"");
  struct Case {
    std::string cat;  // below the test's directory
    std::string text;
    std::string name;
    bool terminal;
    std::string out;
  };
  const Case cases[] = {
      {"cache/cat1/ls.1.bz2", "fresh cat page\n", "ls", true, "[pager]\nfresh cat page\n"},
      {"cache/cat1/st.1.bz2", "cat page only\n", "st", false, "cat page only\n"},
      {"cache/cat1/pl.1", "plain cat page only\n", "pl", false, "plain cat page only\n"},
  };
  std::string conf = read("man.conf");
  const std::string bz2_line = ".bz2 /usr/bin/bzip2 -c -d\n";
  conf.replace(conf.find(bz2_line), bz2_line.size(), ".bz2 " + stub_path("fifobz") + "\n");
  const std::string cat_line = "CAT /bin/cat\n";
  conf.replace(conf.find(cat_line), cat_line.size(), "CAT " + stub_path("fifocat") + "\n");
  write("man.conf", conf);
  age("tree/man1/ls.1", 100);
  for (const Case& c : cases) {
    const std::string plain = c.cat.substr(0, c.cat.rfind(".bz2"));
    if (plain == c.cat) {
      write(c.cat, c.text);
    } else {
      bzip(plain, c.text);
    }
    kit_test::command cmd =
        command_for({.args = {c.name}, .terminal = c.terminal, .env = {"FIFO_AT=" + at(c.cat)}});
    cmd.timeout_ms = 10000;
    expect_run(kit_test::run(cmd), c.out, "", 0, c.name);
    EXPECT_TRUE(S_ISFIFO(lstat(c.cat).st_mode)) << c.name;
    ::unlink(at(c.cat).c_str());
  }
}

// A cat directory on a full file system with plain cat pages: the write into the file fails (the
// last stage, CAT, reports it), and the page is formatted straight into the pager. The file
// system is a small tmpfs, filled up, in a mount namespace of the run's own.
TEST_F(ManCli, FullCatDirectoryStillShowsThePageAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  kit_test::command probe;
  probe.program = "/usr/bin/unshare";
  probe.argv = {probe.program, "-m", "--propagation", "private", "/bin/true"};
  if (kit_test::run(probe).status != 0) GTEST_SKIP() << "no mount namespace here";
  configure("COMPRESS\n");
  kit_test::command c = command_for({.args = {"ls"}, .terminal = true});
  std::vector<std::string> argv = {"/usr/bin/unshare",
                                   "-m",
                                   "--propagation",
                                   "private",
                                   kSh,
                                   "-c",
                                   "mount -t tmpfs -o size=16k tmpfs '" + cache("cat1") +
                                       "' || exit 99; cat /dev/zero > '" + cache("cat1/fill") +
                                       "' 2>/dev/null; exec \"$@\"",
                                   kSh,
                                   c.program};
  argv.insert(argv.end(), c.argv.begin() + 1, c.argv.end());
  c.argv = argv;
  c.program = argv[0];
  const run_result r = kit_test::run(c);
  if (r.status == 99) GTEST_SKIP() << "no tmpfs in a mount namespace here: " << r.err;
  const std::string src = tree("man1/ls.1");
  const std::string failed_write =
      "Error executing formatting or display command.\nSystem command (cd " + tree() + " && " +
      pipeline(true) + " | /bin/cat) exited with status 1.\n";
  EXPECT_EQ(r.out, "[pager]\n" + formatted(kLsPage, true));
  EXPECT_EQ(r.err.substr(0, strlen(kFormatting)), kFormatting);
  // CAT's own complaint comes between.
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), failed_write.size())), failed_write);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

// A cat page name of up to 255 bytes still gets its hidden file: the hidden name is short.
TEST_F(ManCli, CatPageWithALongNameIsWritten) {
  const std::string name(240, 'x');
  write("tree/man1/" + name + ".1", kLsPage);
  expect_run(man({.args = {"-F", name}}), "", kFormatting, 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{name + ".1.bz2"});
}

// A new cat page carries its source's modification time to the nanosecond, and is fresh only
// while its source is not newer, to the nanosecond: a source edited in the same second, or
// replaced by one whose time is older than the time the cat page was written (as a package
// upgrade leaves it), is formatted again.
TEST_F(ManCli, CatPageIsFreshOnlyWhileMadeFromItsSource) {
  auto set_mtime = [&](const std::string& name, time_t sec, long nsec) {
    const timespec t[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, at(name).c_str(), t, 0), 0) << name;
  };
  auto mtime_of = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(at(name).c_str(), &st), 0) << name;
    return st.st_mtim;
  };
  const time_t then = time(nullptr) - 1000;
  set_mtime("tree/man1/ls.1", then, 100);
  expect_run(man({.args = {"-F", "ls"}}), "", kFormatting, 0);
  timespec cat_time = mtime_of("cache/cat1/ls.1.bz2");
  EXPECT_EQ(cat_time.tv_sec, then);
  EXPECT_EQ(cat_time.tv_nsec, 100);
  const std::string page = "[pager]\n" + formatted(kLsPage, true);
  expect_run(man({.args = {"ls"}, .terminal = true}), page, "", 0);

  // Edited within the same second.
  write("tree/man1/ls.1", ".TH LS 1\nedited\n");
  set_mtime("tree/man1/ls.1", then, 200);
  const std::string edited = "[pager]\n" + formatted(".TH LS 1\nedited\n", true);
  expect_run(man({.args = {"ls"}, .terminal = true}), edited, kFormatting, 0);
  expect_run(man({.args = {"ls"}, .terminal = true}), edited, "", 0);
  cat_time = mtime_of("cache/cat1/ls.1.bz2");
  EXPECT_EQ(cat_time.tv_nsec, 200);

  // Replaced by a page whose time lies between the old source's and the cat page's writing.
  write("tree/man1/ls.1", ".TH LS 1\nupgraded\n");
  set_mtime("tree/man1/ls.1", then + 500, 0);
  const std::string upgraded = "[pager]\n" + formatted(".TH LS 1\nupgraded\n", true);
  expect_run(man({.args = {"ls"}, .terminal = true}), upgraded, kFormatting, 0);
  expect_run(man({.args = {"-w", "ls"}}),
             cache("cat1/ls.1.bz2") + " (<-- " + tree("man1/ls.1") + ")\n", "", 0);
}

// A fresh cat page that its expander cannot read is made anew and shown; one that cannot be
// shown otherwise (a failing pager, a cat page without source) fails the name with message 14
// and status 1, and no "No manual entry".
TEST_F(ManCli, CatPageThatCannotBeShownIsRepairedOrFails) {
  age("tree/man1/ls.1", 100);
  write("cache/cat1/ls.1.bz2", "junk\n");
  // The expander reads the cat page as its standard input.
  kit_test::command by_hand;
  by_hand.program = "/usr/bin/bzip2";
  by_hand.argv = {"/usr/bin/bzip2", "-c", "-d"};
  by_hand.stdin_data = "junk\n";
  const run_result expander = kit_test::run(by_hand);
  ASSERT_NE(expander.status, 0);
  auto message14 = [](const std::string& command, int status) {
    return "Error executing formatting or display command.\nSystem command " + command +
           " exited with status " + std::to_string(status) + ".\n";
  };
  const std::string read_cat = "/usr/bin/bzip2 -c -d";
  const std::string page = formatted(kLsPage, true);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n[pager]\n" + page,
             expander.err + message14(read_cat + " | " + stub_path("pager"), expander.status) +
                 kFormatting,
             0);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), page);
  EXPECT_EQ(mode_of("cache/cat1/ls.1.bz2"), 0444u);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + page, "", 0);

  // A pager that fails: the page was found, its display failed.
  expect_run(man({.args = {"-P", "/bin/false", "ls"}, .terminal = true}), "",
             message14(read_cat + " | /bin/false", 1), 1);
  // A cat page without source that cannot be read.
  write("cache/cat1/only.1.bz2", "junk\n");
  expect_run(man({.args = {"only"}}), "", expander.err + message14(read_cat, expander.status), 1);
}

// ---- Other pages: cat pages without source, stray cat pages, HTML pages ---------------------

TEST_F(ManCli, CatPagesWithoutSourceAndStrayCatPages) {
  bzip("cache/cat1/only.1", "only a cat page\n");
  expect_run(man({.args = {"only"}, .terminal = true}), "[pager]\nonly a cat page\n", "", 0);
  // Off a terminal too, through its expander alone: there is no other form of the page.
  expect_run(man({.args = {"only"}}), "only a cat page\n", "", 0);
  expect_run(man({.args = {"only"}, .env = {"COLUMNS=100"}}), "only a cat page\n", "", 0);
  // A tree without a cat directory of its own configured: the cat page beside the sources.
  mkdir("t");
  mkdir("t/cat1");
  write("t/cat1/bar.1", "bar page\n");
  expect_run(man({.args = {"-M", at("t"), "bar"}}), "bar page\n", "", 0);
  expect_run(man({.args = {"-M", at("t"), "-w", "bar"}}), at("t/cat1/bar.1\n"), "", 0);
  expect_run(man({.args = {"-w", "only"}}), cache("cat1/only.1.bz2\n"), "", 0);
  // Stray cat pages beside the sources, with FHS or FSSTND (the cat directory of the MANPATH
  // line keeps every cat page out of /var).
  expect_run(man({.args = {"stray"}}), "", "No manual entry for stray\n", 1);
  for (const char* keyword : {"FHS\n", "FSSTND\n"}) {
    configure(keyword);
    expect_run(man({.args = {"stray"}}), kStrayPage, "", 0, keyword);
    expect_run(man({.args = {"stray"}, .terminal = true}), std::string("[pager]\n") + kStrayPage,
               "", 0, keyword);
    expect_run(man({.args = {"-w", "stray"}}), tree("cat1/stray.1\n"), "", 0, keyword);
    expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + formatted(kLsPage, true),
               kFormatting, 0, keyword);
    EXPECT_TRUE(exists("cache/cat1/ls.1.bz2")) << keyword;
    ::unlink(cache("cat1/ls.1.bz2").c_str());
  }
}

// In a cat directory only a file of root's or the run's own user is a cat page: one that
// another user put into a cat directory others may write counts as none, whatever its date. A
// planted page beside a source is not shown, not fresh, not named by -w, and is replaced by the
// page formatted anew; one without a source is no page; one in an earlier tree's cat directory
// no longer hides the page of a later tree. Root's own such pages still count.
TEST_F(ManCli, CatPageOfAnotherOwnerCountsAsMissingAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own cat pages as another user";
  const kit_test::user nobody = kit_test::unprivileged_user();
  auto give = [&](const std::string& name, uid_t uid, gid_t gid) {
    ASSERT_EQ(::chown(at(name).c_str(), uid, gid), 0) << name;
  };
  ASSERT_EQ(::chmod(cache("cat1").c_str(), 01777), 0);
  bzip("cache/cat1/ls.1", "planted page\n");
  give("cache/cat1/ls.1.bz2", nobody.uid, nobody.gid);
  age("cache/cat1/ls.1.bz2", -100000);  // dated in the future
  expect_run(man({.args = {"-w", "ls"}}), tree("man1/ls.1\n"), "", 0);
  expect_run(man({.args = {"-W", "ls"}}), tree("man1/ls.1\n"), "", 0);
  const std::string page = formatted(kLsPage, true);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + page, kFormatting, 0);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), page);
  EXPECT_EQ(lstat("cache/cat1/ls.1.bz2").st_uid, 0u);
  expect_run(man({.args = {"ls"}, .terminal = true}), "[pager]\n" + page, "", 0);

  // Pages without a source: in the configured cat directory, and in an earlier tree's cat1
  // that everybody may write, before the fixture tree's own page.
  for (const char* d : {"early", "early/man1", "early/cat1"}) mkdir(d);
  ASSERT_EQ(::chmod(at("early/cat1").c_str(), 01777), 0);
  bzip("cache/cat1/only.1", "planted page\n");
  write("early/cat1/printf.1", "planted page\n");
  write("early/cat1/mount.1", "root's stray page\n");
  write("tree/man1/printf.1", kPrintfPage);
  write("tree/man1/mount.1", kMountPage);
  const std::string both = at("early") + ":" + tree();
  struct Case {
    std::string owner;  // of the cat page
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  for (const std::string config : {"", "FHS\n"}) {
    configure(config);
    give("cache/cat1/only.1.bz2", nobody.uid, nobody.gid);
    give("early/cat1/printf.1", nobody.uid, nobody.gid);
    const Case cases[] = {
        {"nobody", {"only"}, "", "No manual entry for only\n", 1},
        {"nobody", {"-w", "only"}, "", "No manual entry for only\n", 1},
        {"nobody", {"-M", both, "printf"}, "[pager]\n" + formatted(kPrintfPage, false), "", 0},
        {"nobody", {"-M", both, "-w", "printf"}, tree("man1/printf.1\n"), "", 0},
        {"root", {"-M", both, "mount"}, "root's stray page\n", "", 0},
        {"root", {"-M", both, "-w", "mount"}, at("early/cat1/mount.1\n"), "", 0},
    };
    for (const Case& c : cases) {
      std::string what = config + c.owner;
      for (const auto& a : c.args) what += " [" + a + "]";
      expect_run(man({.args = c.args}), c.out, c.err, c.status, what);
    }
    // The same pages of root's count.
    give("cache/cat1/only.1.bz2", 0, 0);
    expect_run(man({.args = {"only"}}), "planted page\n", "", 0, config);
  }
}

// ---- Permissions, as an unprivileged user -------------------------------------------------------

TEST_F(ManCli, AsUnprivilegedUserCatPagesFollowWhatMayBeWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const kit_test::user nobody = kit_test::unprivileged_user();
  dir.give_to(nobody);
  const std::string direct = "[pager]\n" + formatted(kLsPage, true);
  const man_run as_nobody{.args = {"ls"}, .terminal = true, .as_user = nobody};

  // A cat directory that only root may write: the page goes straight to the pager.
  expect_run(man(as_nobody), direct, "", 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});

  // A stale cat page of root's, read-only, in a directory everybody may write: replaced.
  bzip("cache/cat1/ls.1", "root's old page\n");
  ASSERT_EQ(::chmod(cache("cat1/ls.1.bz2").c_str(), 0444), 0);
  age("cache/cat1/ls.1.bz2", 100);
  ASSERT_EQ(::chmod(cache("cat1").c_str(), 0777), 0);
  expect_run(man(as_nobody), direct, kFormatting, 0);
  struct stat st {};
  ASSERT_EQ(::stat(cache("cat1/ls.1.bz2").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody.uid);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), formatted(kLsPage, true));

  // A source page that user cannot read: not found, and by path the system's error.
  write("tree/man1/secret.1", kLsPage, 0600);
  expect_run(man({.args = {"secret"}, .as_user = nobody}), "", "No manual entry for secret\n", 1);
  expect_run(man({.args = {tree("man1/secret.1")}, .as_user = nobody}), "",
             tree("man1/secret.1") + ": Permission denied\nNo manual entry for " +
                 tree("man1/secret.1") + "\n",
             1);
}

// A user's own tree below a home that only that user may enter keeps its cat pages for that
// user: the closed home stands above the cat directory too.
TEST_F(ManCli, UsersOwnTreeBelowAClosedHomeKeepsItsCatPagesAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const kit_test::user nobody = kit_test::unprivileged_user();
  dir.give_to(nobody);
  for (const char* d : {"home", "home/man", "home/man/man1", "home/man/cat1"}) mkdir(d);
  write("home/man/man1/mine.1", kLsPage);
  sh("chown -R " + std::to_string(nobody.uid) + ":" + std::to_string(nobody.gid) + " '" +
     at("home") + "' && chmod 0700 '" + at("home") + "'");
  const man_run run{.args = {"-M", at("home/man"), "mine"}, .terminal = true, .as_user = nobody};
  const std::string page = "[pager]\n" + formatted(kLsPage, true);
  expect_run(man(run), page, kFormatting, 0);
  EXPECT_EQ(listing("home/man/cat1"), std::vector<std::string>{"mine.1.bz2"});
  EXPECT_EQ(lstat("home/man/cat1/mine.1.bz2").st_uid, nobody.uid);
  expect_run(man(run), page, "", 0);
}

}  // namespace

// End-to-end tests of man: the options and the argument walk, the dry run, the lookup of pages
// (by name, by path, by keyword and full text), the directory list, and the second build's
// defaults. The fixture and its conventions are in man_cli_fixture.h.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "man_cli_fixture.h"
#include "testing/expect_run.h"
#include "testing/runner.h"

namespace {

using kit_test::expect_run;
using kit_test::run_result;
using namespace man_test;

// ---- What ends the run early --------------------------------------------------------------

struct ExitCase {
  std::vector<std::string> args;
  std::string err;
  int status;
  std::string argv0 = "man";
};

TEST_F(ManCli, UsageVersionConflictsAndMissingNamesEndTheRun) {
  const std::string usage = std::string(kVersionLine) + kUsage;
  const ExitCase cases[] = {
      {{}, "What manual page do you want?\n", 1},
      {{"-a", "-c"}, "What manual page do you want?\n", 1},
      {{"-V"}, kVersionLine, 0},
      {{"-v", "ls"}, kVersionLine, 0},
      {{"--version"}, kVersionLine, 0},
      {{"--vers"}, kVersionLine, 0},
      {{"-h"}, usage, 1},
      {{"--help", "ls"}, usage, 1},
      {{"-x"}, usage, 1},
      {{"-?"}, usage, 1},
      {{"-z", "ls"}, "man: unknown option -- z\n" + usage, 1},
      {{"-M"}, "man: option requires an argument -- M\n" + usage, 1},
      {{"-k", "-f", "x"}, "man: incompatible options -f and -k\n", 1},
      {{"-f", "-k", "x"}, "man: incompatible options -k and -f\n", 1},
      {{"-W", "-k", "x"}, "man: incompatible options -k and -w\n", 1},
      {{"-k", "-W", "x"}, "man: incompatible options -w and -k\n", 1},
      {{"-t", "-w", "x"}, "man: incompatible options -w and -t\n", 1},
      {{"-w", "-t", "x"}, "man: incompatible options -t and -w\n", 1},
      // The program name is the last component of the first argument, '\' counting as '/'.
      {{"-k", "-f", "x"}, "man: incompatible options -f and -k\n", 1, "/some/where/man"},
      {{"-k", "-f", "x"}, "man.exe: incompatible options -f and -k\n", 1, "C:\\tools\\man.exe"},
  };
  for (const ExitCase& c : cases) {
    std::string what = c.argv0;
    for (const auto& a : c.args) what += " [" + a + "]";
    expect_run(man({.args = c.args, .argv0 = c.argv0}), "", c.err, c.status, what);
  }
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

TEST_F(ManCli, TroffOptionWithoutTroffCommandNamesTheConfigurationFile) {
  configure("TROFF\n");
  expect_run(man({.args = {"-t", "ls"}}), "",
             "error: no TROFF command specified in " + at("man.conf") + "\n", 1);
}

// ---- The argument walk: sections and names ------------------------------------------------

struct WalkCase {
  std::vector<std::string> args;
  std::string out;  // "@" stands for the tree
  std::string err;
  int status;
};

std::string in_tree(const std::string& text, const std::string& tree) {
  std::string out;
  for (char c : text) {
    if (c == '@')
      out += tree;
    else
      out += c;
  }
  return out;
}

TEST_F(ManCli, ArgumentsAreSectionsOrNamesAndTheLastNameDecidesTheStatus) {
  std::string sections_120;
  for (int i = 1; i <= 120; ++i) sections_120 += (i > 1 ? ":s" : "s") + std::to_string(i);
  mkdir("tree/mans99");
  mkdir("tree/mans100");
  write("tree/mans99/in99.s99", "x\n");
  write("tree/mans100/in100.s100", "x\n");
  const WalkCase cases[] = {
      {{"ls"}, "@/man1/ls.1\n", "", 0},
      {{"1", "ls"}, "@/man1/ls.1\n", "", 0},
      {{"8", "ls"}, "", "No entry for ls in section 8 of the manual\n", 1},
      {{"mount"}, "@/man8/mount.8\n", "", 0},
      {{"1", "mount"}, "", "No entry for mount in section 1 of the manual\n", 1},
      {{"3", "printf", "1", "ls"}, "@/man3/printf.3\n@/man1/ls.1\n", "", 0},
      {{"3", "printf", "ls"},
       "@/man3/printf.3\n",
       "No entry for ls in section 3 of the manual\n",
       1},
      // A section candidate that is the last argument is a name.
      {{"1"}, "", "No manual entry for 1\n", 1},
      {{"ls", "1"}, "@/man1/ls.1\n", "No manual entry for 1\n", 1},
      // tcl is an entry of the default section list; 10 is neither short nor listed.
      {{"tcl", "foo"}, "", "No entry for foo in section tcl of the manual\n", 1},
      {{"10", "foo"}, "", "No manual entry for 10\nNo manual entry for foo\n", 1},
      {{"3p", "foo"}, "", "No entry for foo in section 3p of the manual\n", 1},
      {{"ls", "nosuchpage"}, "@/man1/ls.1\n", "No manual entry for nosuchpage\n", 1},
      {{"nosuchpage", "ls"}, "@/man1/ls.1\n", "No manual entry for nosuchpage\n", 0},
      // -s takes commas, -S colons; the list holds 99 sections at most.
      {{"-s", "8,3", "printf"}, "@/man3/printf.3\n", "", 0},
      {{"-S", "8:1", "ls"}, "@/man1/ls.1\n", "", 0},
      {{"-S", "3", "ls"}, "", "No manual entry for ls\n", 1},
      {{"-S", sections_120, "in99"}, "@/mans99/in99.s99\n", "", 0},
      {{"-S", sections_120, "in100"}, "", "No manual entry for in100\n", 1},
  };
  for (const WalkCase& c : cases) {
    std::vector<std::string> args = {"-w"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string what;
    for (const auto& a : c.args) what.append("[").append(a, 0, 20).append("] ");
    expect_run(man({.args = args}), in_tree(c.out, tree()), c.err, c.status, what);
  }
}

TEST_F(ManCli, MansectFromTheEnvironmentOrTheConfiguration) {
  expect_run(man({.args = {"-w", "ls"}, .env = {"MANSECT=3:8"}}), "", "No manual entry for ls\n",
             1);
  configure("MANSECT 8\n");
  expect_run(man({.args = {"-w", "mount", "ls"}}), tree("man8/mount.8\n"),
             "No manual entry for ls\n", 1);
  expect_run(man({.args = {"-w", "-S", "1", "ls"}, .env = {"MANSECT=3"}}), tree("man1/ls.1\n"), "",
             0);
}

// ---- The dry run of -d ----------------------------------------------------------------------

TEST_F(ManCli, DryRunShowsTheExactPipelinesAndChangesNoFile) {
  // A stale cat page and another form of it: a real run would rewrite and remove them.
  bzip("cache/cat1/ls.1", "old cat page\n");
  age("cache/cat1/ls.1.bz2", 100);
  write("cache/cat1/ls.1", "plain form\n");
  age("cache/cat1/ls.1", 100);
  const auto before = listing("cache/cat1");
  const std::string src = tree("man1/ls.1");
  const std::string cat = cache("cat1/ls.1.bz2");

  // Off a terminal: no cat page, the page goes through the formatter into the pager.
  expect_run(man({.args = {"-d", "1", "ls"}}), "",
             trace_start() + "\nsection: 1\n" + trace_manpath() + kDefaultSequence +
                 not_executing("(cd " + tree() + " && " + pipeline(false) + " | " +
                               stub_path("pager") + ")"),
             0);

  // -F: the cat page would be written through the compressor and get its mode.
  expect_run(
      man({.args = {"-d", "-F", "ls"}}), "",
      trace_start() + trace_manpath() + "will try to write " + cat +
          " if needed\nstatus from is_newer() = -2\n" + kDefaultSequence + kFormatting +
          not_executing("(cd " + tree() + " && " + pipeline(true) + " | /usr/bin/bzip2 -c)") +
          "changed mode of " + cat + " to 444\n",
      0);
  EXPECT_EQ(listing("cache/cat1"), before);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), "old cat page\n");
  EXPECT_EQ(read("cache/cat1/ls.1"), "plain form\n");
  EXPECT_EQ(mode_of("cache/cat1/ls.1.bz2"), 0644u);

  // On a terminal the stale cat page would be refreshed; the dry run shows and compares.
  expect_run(
      man({.args = {"-d", "ls"}, .terminal = true}), "",
      trace_start() + trace_manpath() + "will try to write " + cat +
          " if needed\nstatus from is_newer() = 1\n" + kDefaultSequence + kFormatting +
          not_executing("(cd " + tree() + " && " + pipeline(true) + " | /usr/bin/bzip2 -c)") +
          "changed mode of " + cat + " to 444\n" +
          // The cat page is shown from the descriptor man opened: its expander reads it as its
          // standard input.
          not_executing("/usr/bin/bzip2 -c -d | " + stub_path("pager")),
      0);
  EXPECT_EQ(listing("cache/cat1"), before);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), "old cat page\n");

  // A dry run compares pages as a run does (through their descriptors, no command): a second
  // page that differs is shown too.
  const std::string shown_dry =
      not_executing("(cd " + tree() + " && " + pipeline(false) + " | " + stub_path("pager") + ")");
  expect_run(
      man({.args = {"-d", "ls", "printf"}}), "",
      trace_start() + trace_manpath() + kDefaultSequence + shown_dry + kDefaultSequence + shown_dry,
      0);
}

TEST_F(ManCli, DryRunPipelinesForPreprocessorsCompressedPagesAndTroff) {
  configure("TBL " + stub_path("tbl") + "\nEQN /usr/bin/eqn\nNEQN /usr/bin/neqn\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string debug;    // the preprocessor trace
    std::string command;  // without "(cd TREE && " and ")"
  };
  const std::string tbl = stub_path("tbl");
  const std::string fmt = stub_path("fmt");
  const std::string pager = stub_path("pager");
  const Case cases[] = {
      {{"tab"},
       {},
       "parsing directive from file " + tree("man1/tab.1") + "\nfound tbl(1) directive\n",
       "(echo \".pl 11i\"; /bin/cat) | " + tbl + " | " + fmt + " | " + pager},
      {{"gz"},
       {},
       "using default preprocessor sequence\nfound tbl(1) directive\n",
       "(echo \".pl 11i\"; /bin/gzip -c -d) | " + tbl + " | " + fmt + " | " + pager},
      {{"-p", "e", "ls"},
       {},
       "parsing directive from command line\nfound eqn(1) directive\n",
       "(echo \".pl 11i\"; /bin/cat) | /usr/bin/neqn | " + fmt + " | " + pager},
      {{"ls"},
       {"MANROFFSEQ=et"},
       "parsing directive from environment\nfound eqn(1) directive\nfound tbl(1) directive\n",
       "(echo \".pl 11i\"; /bin/cat) | /usr/bin/neqn | " + tbl + " | " + fmt + " | " + pager},
      {{"ls"},
       {"MANPL=66v"},
       "using default preprocessor sequence\nfound tbl(1) directive\n",
       "(echo \".pl 66v\"; /bin/cat) | " + tbl + " | " + fmt + " | " + pager},
      {{"-t", "ls"},
       {},
       "using default preprocessor sequence\nfound tbl(1) directive\n",
       tbl + " | " + stub_path("troff")},
      {{"-t", "tab"},
       {},
       "parsing directive from file " + tree("man1/tab.1") + "\nfound tbl(1) directive\n",
       tbl + " | " + stub_path("troff")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expect_run(man({.args = args, .env = c.env}), "",
               trace_start() + trace_manpath() + c.debug +
                   not_executing("(cd " + tree() + " && " + c.command + ")"),
               0, c.command);
  }
}

// MANWIDTH and COLUMNS: a leading positive number, clamped to the largest int; -F always 80.
TEST_F(ManCli, LineLengthFromTheEnvironment) {
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::string requests;  // "" : none
  };
  const Case cases[] = {
      {{}, {}, ""},
      {{"MANWIDTH=100"}, {}, "9.0i"},
      {{"MANWIDTH=+132abc"}, {}, "11.8i"},
      {{"MANWIDTH=0", "COLUMNS=65"}, {}, "5.8i"},
      {{"MANWIDTH=abc", "COLUMNS=-100"}, {}, ""},
      {{"COLUMNS=70"}, {}, ""},
      {{"MANWIDTH=2147483647"}, {}, "193273528.2i"},
      {{"MANWIDTH=99999999999999999999999"}, {}, "193273528.2i"},
      {{"COLUMNS=9223372036854775808"}, {}, "193273528.2i"},
      {{"MANWIDTH=100"}, {"-F"}, ""},
  };
  const std::string src = tree("man1/ls.1");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("ls");
    const run_result r = man({.args = args, .env = c.env});
    std::string what;
    for (const auto& e : c.env) what += e + " ";
    const bool ll = !c.requests.empty();
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(
        r.err.find("no cat page stored because of nonstandard line length\n") != std::string::npos,
        ll)
        << what;
    const std::string head =
        ll ? "(echo \".ll " + c.requests + "\"; echo \".nr LL " + c.requests + "\"; echo \".pl "
           : "(echo \".pl ";
    EXPECT_NE(r.err.find(head), std::string::npos) << what << "\n" << r.err;
  }
}

// ---- Real formatting ------------------------------------------------------------------------

TEST_F(ManCli, RealFormattingEqualsThePipelineRunByHand) {
  configure(real_commands());
  struct Case {
    std::string name;
    std::string start;  // the page text command of the pipeline
  };
  const Case cases[] = {
      {"real", "/bin/cat '" + tree("man1/real.1") + "'"},
      {"tab", "/bin/cat '" + tree("man1/tab.1") + "'"},
      {"so", "/bin/cat '" + tree("man1/ls.1") + "'"},
      {"gz", "/bin/gzip -c -d '" + tree("man1/gz.1.gz") + "'"},
  };
  for (const Case& c : cases) {
    const run_result by_hand = sh("(cd " + tree() + " && (echo \".pl 11i\"; " + c.start +
                                  ") | /usr/bin/tbl | /usr/bin/nroff -Tutf8 -mandoc)");
    ASSERT_FALSE(by_hand.out.empty());
    expect_run(man({.args = {c.name}}), by_hand.out, "", 0, c.name);
  }
  EXPECT_NE(sh("cd " + tree() + " && /usr/bin/nroff -Tutf8 -mandoc man1/real.1").out.find("real"),
            std::string::npos);
}

// ---- Other pages: cat pages without source, stray cat pages, HTML pages ---------------------

TEST_F(ManCli, HtmlPagesGoThroughTheBrowserOrTheHtmlPager) {
  expect_run(man({.args = {"web"}}), std::string("[htmlpager]\n") + kHtmlPage, "", 0);
  expect_run(man({.args = {"web"}, .terminal = true}), std::string("[browser]\n") + kHtmlPage, "",
             0);
  expect_run(man({.args = {"-w", "web"}}), tree("html1/web.1.html\n"), "", 0);
  // An empty browser or HTML pager is replaced by CAT.
  expect_run(man({.args = {"web"}, .terminal = true, .env = {"BROWSER="}}), kHtmlPage, "", 0);
  expect_run(man({.args = {"web"}, .env = {"HTMLPAGER="}}), kHtmlPage, "", 0);
  expect_run(man({.args = {"-H", "", "web"}, .env = {"HTMLPAGER="}}), kHtmlPage, "", 0);
  // An HTML page hides the source page of the same name in its tree.
  write("tree/man1/web.1", ".TH WEB 1\n");
  expect_run(man({.args = {"web"}}), std::string("[htmlpager]\n") + kHtmlPage, "", 0);
  // Without a BROWSER in the configuration no HTML page is looked up.
  configure("BROWSER\n");
  expect_run(man({.args = {"web"}}), "[pager]\n" + formatted(".TH WEB 1\n", false), "", 0);
}

TEST_F(ManCli, EmptyPagerIsReplacedByCat) {
  expect_run(man({.args = {"ls"}, .env = {"PAGER="}}), formatted(kLsPage, false), "", 0);
  expect_run(man({.args = {"ls"}, .env = {"MANPAGER=", "PAGER=/bin/false"}}),
             formatted(kLsPage, false), "", 0);
  configure("PAGER\nCAT\n");
  expect_run(man({.args = {"ls"}, .terminal = true}), formatted(kLsPage, true), kFormatting, 0);
  expect_run(man({.args = {"ls"}, .terminal = true}), formatted(kLsPage, true), "", 0);
}

// ---- -t, -a, pages given by path ------------------------------------------------------------

TEST_F(ManCli, TroffFormatsToStandardOutputWithoutCatPages) {
  expect_run(man({.args = {"-t", "ls"}, .terminal = true}), std::string("[troff]\n") + kLsPage, "",
             0);
  expect_run(man({.args = {"-t", "ls"}}), std::string("[troff]\n") + kLsPage, "", 0);
  // Only source pages are looked up.
  expect_run(man({.args = {"-t", "web"}}), "", "No manual entry for web\n", 1);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
  configure("TROFF /bin/false\n");
  expect_run(man({.args = {"-t", "ls"}}), "",
             "Error executing formatting or display command.\nSystem command (cd " + tree() +
                 " && /bin/false) exited with status 1.\n",
             1);
}

TEST_F(ManCli, PagesOfEqualContentAreShownOnce) {
  mkdir("other");
  mkdir("other/man1");
  write("other/man1/ls.1", kLsPage);
  const std::string page = "[pager]\n" + formatted(kLsPage, false);
  const std::string both = tree() + ":" + at("other");
  expect_run(man({.args = {"-a", "-M", both, "ls"}}), page,
             "Man page " + at("other/man1/ls.1") + " is identical to " + tree("man1/ls.1") + "\n",
             0);
  // Without -a only the first is shown.
  expect_run(man({.args = {"-M", both, "ls"}}), page, "", 0);
  // The same name twice: the second counts as not shown.
  expect_run(man({.args = {"ls", "ls"}}), page,
             "Man page " + tree("man1/ls.1") + " is identical to " + tree("man1/ls.1") +
                 "\nNo manual entry for ls\n",
             1);
  // Different content is shown.
  write("other/man1/ls.1", ".TH LS 1\nother\n");
  expect_run(man({.args = {"-a", "-M", both, "ls"}}),
             page + "[pager]\n" + formatted(".TH LS 1\nother\n", false), "", 0);
  // -a with -w lists every hit.
  expect_run(man({.args = {"-a", "-w", "-M", both, "ls"}}),
             tree("man1/ls.1\n") + at("other/man1/ls.1\n"), "", 0);
  // With no CMP command every page is shown.
  configure("CMP\n");
  expect_run(man({.args = {"ls", "ls"}}), page + page, "", 0);
}

TEST_F(ManCli, PageFilesGivenByPath) {
  const std::string page = "[pager]\n" + formatted(kLsPage, false);
  expect_run(man({.args = {"./man1/ls.1"}, .cwd = tree()}), page, "", 0);
  expect_run(man({.args = {"-w", "./man1/ls.1"}, .cwd = tree()}), tree("./man1/ls.1\n"), "", 0);
  expect_run(man({.args = {"-w", tree("man1/ls.1")}}), tree("man1/ls.1\n"), "", 0);
  // '\' separates like '/'; a .so page leads to the page it includes.
  expect_run(man({.args = {"-w", "man1\\so.1"}, .cwd = tree()}), tree("man1/ls.1\n"), "", 0);
  expect_run(man({.args = {"man1/so.1"}, .cwd = tree()}), page, "", 0);
  // The formatter runs in the tree above the page's directory.
  write("tree/man1/inc.1", ".TH INC 1\n");
  stub("pwdfmt", "pwd\nexec cat >/dev/null");
  configure("NROFF " + stub_path("pwdfmt") + "\n");
  expect_run(man({.args = {"./man1/inc.1"}, .cwd = tree()}), "[pager]\n" + tree() + "\n", "", 0);
  configure("");
  // A compressed page by path is read through its expander.
  expect_run(man({.args = {"man1/gz.1.gz"}, .cwd = tree()}),
             "[pager]\n" + formatted(kGzPage, false), "", 0);
  // Nothing there, and a name too long for the path buffer.
  expect_run(man({.args = {"./nope.1"}}), "",
             "./nope.1: No such file or directory\nNo manual entry for ./nope.1\n", 1);
  expect_run(man({.args = {"3", "./nope.1"}}), "",
             "./nope.1: No such file or directory\nNo entry for ./nope.1 in section 3 of the "
             "manual\n",
             1);
  // Cat pages are neither read nor written on this road.
  expect_run(man({.args = {tree("man1/ls.1")}, .terminal = true}),
             "[pager]\n" + formatted(kLsPage, true), "", 0);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

TEST_F(ManCli, OverlongPathNameIsReportedAndNotShown) {
  // Longer than the system takes: the open fails before the name's own length test.
  std::string name = "./";
  while (name.size() < 8190) name += "./";
  name += "x";
  write("x", kLsPage);
  expect_run(man({.args = {name}}), "",
             name + ": File name too long\nNo manual entry for " + name + "\n", 1);
}

// ---- -K: full-text search --------------------------------------------------------------------

TEST_F(ManCli, FullTextSearchAsksForEachPageThatHoldsTheWord) {
  for (const char* t : {"ka", "ka/man1", "kb", "kb/man3"}) mkdir(t);
  write("ka/man1/zebra.1", ".TH ZEBRA 1\na zebra\n");
  write("ka/man1/plain.1", ".TH PLAIN 1\nnothing\n");
  write("kb/man3/stripes.3", ".TH STRIPES 3\nzebra stripes\n");
  sh("gzip -n '" + at("kb/man3/stripes.3") + "'");
  const std::string za = at("ka/man1/zebra.1");
  const std::string zb = at("kb/man3/stripes.3.gz");
  const std::string both = at("ka") + ":" + at("kb");
  const std::string shown_a = "[pager]\n" + formatted(".TH ZEBRA 1\na zebra\n", false);
  const std::string shown_b = "[pager]\n" + formatted(".TH STRIPES 3\nzebra stripes\n", false);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
  };
  const Case cases[] = {
      // plain.1 does not hold the word: the status is 1 whatever was shown.
      {{"-M", both, "zebra"}, "y\nn\n", za + "? [ynq] " + shown_a + zb + "? [ynq] ", 1},
      {{"-M", both, "zebra"}, "n\nJ\n", za + "? [ynq] " + zb + "? [ynq] " + shown_b, 1},
      {{"-M", both, "zebra"}, "", za + "? [ynq] " + zb + "? [ynq] ", 1},
      {{"-M", both, "zebra"}, "q\ny\n", za + "? [ynq] ", 0},
      {{"-M", both, "zebra"}, "X\n", za + "? [ynq] ", 0},
      {{"-M", at("kb"), "zebra"}, "yes\n", zb + "? [ynq] " + shown_b, 0},
      {{"-M", both, "3", "zebra"}, "j\n", zb + "? [ynq] " + shown_b, 0},
      {{"-M", both, "-w", "zebra"}, "", za + "\n" + zb + "\n", 1},
      {{"-M", at("kb"), "-w", "zebra"}, "", zb + "\n", 0},
      {{"-M", at("kb"), "-w", "giraffe"}, "", "", 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-K"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string what = c.input;
    for (const auto& a : c.args) what += " [" + a + "]";
    expect_run(man({.args = args, .input = c.input}), c.out, "", c.status, what);
  }
  // A page chosen at the prompt never reads or writes cat pages, even with -F.
  write("tree/man1/zebra.1", "zebra\n");
  expect_run(man({.args = {"-K", "-F", "-M", tree(), "1", "zebra"}, .input = "y\n"}),
             tree("man1/zebra.1") + "? [ynq] [pager]\n" + formatted("zebra\n", true), "", 1);
  EXPECT_EQ(listing("cache/cat1"), std::vector<std::string>{});
}

// ---- -k and -f ------------------------------------------------------------------------------

TEST_F(ManCli, KeywordSearchesRunTheConfiguredPrograms) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const std::string failed = "Error executing formatting or display command.\nSystem command '";
  const Case cases[] = {
      {{"-k", "printf"}, "[apropos printf] PAGER=unset\n", "", 0},
      {{"-f", "ls"}, "[whatis ls] PAGER=unset\n", "", 0},
      {{"-k", "two words"}, "[apropos two words] PAGER=unset\n", "", 0},
      // A word beginning with '-' is handed over behind "--", so it is never an option.
      {{"-k", "--", "-x"}, "[apropos -- -x] PAGER=unset\n", "", 0},
      {{"-f", "--", "--version"}, "[whatis -- --version] PAGER=unset\n", "", 0},
      {{"-P", "more", "-k", "x"}, "[apropos x] PAGER=more\n", "", 0},
      {{"-k", "-P", "less", "x"}, "[apropos x] PAGER=less\n", "", 0},
      {{"-k", "none", "x"},
       "[apropos none] PAGER=unset\n[apropos x] PAGER=unset\n",
       failed + stub_path("apropos") + "' 'none' exited with status 1.\n",
       0},
      {{"-k", "x", "none"},
       "[apropos x] PAGER=unset\n[apropos none] PAGER=unset\n",
       failed + stub_path("apropos") + "' 'none' exited with status 1.\n",
       1},
      // A section argument does not change the search; no message 9 or 10.
      {{"-f", "1", "none"},
       "[whatis none] PAGER=unset\n",
       failed + stub_path("whatis") + "' 'none' exited with status 1.\n",
       1},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "] ";
    expect_run(man({.args = c.args}), c.out, c.err, c.status, what);
  }
}

// ---- manpath and -w without names -------------------------------------------------------------

TEST_F(ManCli, ManpathPrintsTheDirectoryList) {
  mkdir("m2");
  const std::string list = tree() + ";" + at("m2") + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {{}, tree() + "\n", "", 0},
      {{"ls", "printf"}, tree() + "\n", "", 0},
      {{"-M", tree() + ":" + at("m2")}, list, "", 0},
      {{"-M", tree() + ";" + at("m2") + ";" + at("missing")}, list, "", 0},
      // An empty man path stands for the configuration's directories.
      {{"-M", ""}, tree() + "\n", "", 0},
      {{"-V"}, "", "manpath, version 1.6-sorquil-beta-1\n\n", 0},
      {{"-k", "-f"}, "", "manpath: incompatible options -f and -k\n", 1},
      {{"-h"},
       "",
       "manpath, version 1.6-sorquil-beta-1\n\nusage: manpath" + std::string(kUsage).substr(10),
       1},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "] ";
    expect_run(man({.args = c.args, .program = kit_test::bin("manpath"), .argv0 = "manpath"}),
               c.out, c.err, c.status, "manpath " + what);
  }
  // -w without names under the program name man.
  expect_run(man({.args = {"-w"}}), tree() + "\n", "", 0);
  expect_run(man({.args = {"-W", "-M", tree() + ":" + at("m2")}}), list, "", 0);
  // MANPATH from the environment; the configuration's list stands for its empty elements.
  expect_run(man({.args = {"-w"}, .env = {"MANPATH=" + at("m2") + ":"}}),
             at("m2") + ";" + tree() + "\n", "", 0);
  // The second build's manpath link.
  expect_run(man({.args = {}, .program = kit_test::bin("second/manpath"), .argv0 = "manpath"}),
             tree() + "\n", "", 0);
}

// ---- The second build and runs without a configuration file -----------------------------------

TEST_F(ManCli, SecondBuildUsesItsOwnDefaults) {
  write("bare.conf", "MANPATH " + tree() + "\nNOAUTOPATH\n");
  const std::string src = tree("man1/ls.1");
  auto bare = [&](const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> all = {"-C", at("bare.conf")};
    all.insert(all.end(), args.begin(), args.end());
    return man({.args = all, .config = false, .program = kit_test::bin(program)});
  };
  // Its compiled-in commands are drive paths, relative names here: each is refused.
  const std::string trace_options = "Reading config file " + at("bare.conf") +
                                    "\nfound man directory " + tree() +
                                    "\n\nusing /unsafe/ as pager\n\nusing /unsafe/ as "
                                    "browser\n\nusing /unsafe/ to dump HTML pages as text";
  const std::string trace_second = trace_options + trace_manpath() +
                                   "using default preprocessor sequence\nfound tbl(1) directive\n";
  expect_run(bare("second/man", {"-d", "ls"}), "", trace_second + not_executing("/unsafe/"), 0);
  expect_run(bare("second/man", {"-d", "-t", "ls"}), "", trace_second + not_executing("/unsafe/"),
             0);
  expect_run(bare("second/man", {"-d", "-k", "ls"}), "", trace_options + not_executing("/unsafe/"),
             0);
  // The first build's defaults, for comparison.
  expect_run(bare("man", {"-d", "ls"}), "",
             "Reading config file " + at("bare.conf") + "\nfound man directory " + tree() +
                 "\n\nusing /bin/less -is as pager\n\nusing /bin/less -is as browser\n\nusing "
                 "/bin/cat to dump HTML pages as text" +
                 trace_manpath() + "using default preprocessor sequence\nfound tbl(1) directive\n" +
                 not_executing("(cd " + tree() +
                               " && (echo \".pl 11i\"; /bin/cat) | /sorquil/bin/tbl | "
                               "/sorquil/bin/nroff -Tlatin1 -mandoc -c "
                               "| /bin/less -is)"),
             0);
  // With the test's own configuration the second build runs like the first.
  expect_run(man({.args = {"ls"}, .program = kit_test::bin("second/man")}),
             "[pager]\n" + formatted(kLsPage, false), "", 0);
  expect_run(man({.args = {"ls"}, .terminal = true, .program = kit_test::bin("second/man")}),
             "[pager]\n" + formatted(kLsPage, true), kFormatting, 0);
  EXPECT_EQ(bunzip("cache/cat1/ls.1.bz2"), formatted(kLsPage, true));
}

TEST_F(ManCli, NoConfigurationFileLeavesTheCompiledInDefaults) {
  for (const char* path :
       {"/etc/man.conf", "/etc/man.config", "/usr/lib/man.conf", "/usr/lib/man.config",
        "/usr/share/misc/man.conf", "/usr/share/misc/man.config"}) {
    if (kit_test::exists(path)) GTEST_SKIP() << path << " exists on this machine";
  }
  // A file at the second build's drive path, taken relative to the working directory, is never
  // read.
  std::filesystem::create_directories(at("D:/jastel/1.0/etc"));
  write("D:/jastel/1.0/etc/man.conf", "NROFF /bin/false\n");
  expect_run(man({.args = {"-w", "-M", tree(), "ls"}, .config = false}), tree("man1/ls.1\n"),
             "Warning: cannot open configuration file /etc/man.conf\n", 0);
  expect_run(man({.args = {"-w", "-M", tree(), "ls"},
                  .config = false,
                  .program = kit_test::bin("second/man")}),
             tree("man1/ls.1\n"),
             "Warning: cannot open configuration file D:/jastel/1.0/etc/man.conf\n", 0);
}

// ---- Hostile trees and failing output -----------------------------------------------------------

// -K: the word is always the pattern, also when it begins with '-'.
TEST_F(ManCli, FullTextSearchWordBeginningWithADashIsThePattern) {
  for (const char* d : {"kt", "kt/man1"}) mkdir(d);
  write("kt/man1/color.1", ".TH COLOR 1\nuse --color and -e\n");
  write("kt/man1/plain.1", ".TH PLAIN 1\nnothing\n");
  sh("gzip -n '" + at("kt/man1/plain.1") + "'");
  struct Case {
    std::string word;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"--color", at("kt/man1/color.1\n"), 1},
      {"-e", at("kt/man1/color.1\n"), 1},
      {"--version", "", 1},
      {"-q", "", 1},
  };
  for (const Case& c : cases) {
    kit_test::command cmd = command_for({.args = {"-K", "-w", "-M", at("kt"), "--", c.word}});
    cmd.timeout_ms = 10000;
    expect_run(kit_test::run(cmd), c.out, "", c.status, c.word);
  }
  // Through the expander too.
  kit_test::command cmd = command_for({.args = {"-K", "-w", "-M", at("kt"), "--", "nothing"}});
  expect_run(kit_test::run(cmd), at("kt/man1/plain.1.gz\n"), "", 1, "nothing");
}

// A configuration file whose line never ends (a device) is read up to the limit of a line.
TEST_F(ManCli, ConfigurationLineWithoutEndStopsTheReading) {
  kit_test::command cmd =
      command_for({.args = {"-C", "/dev/zero", "-w", "-M", tree(), "ls"}, .config = false});
  cmd.timeout_ms = 10000;
  expect_run(kit_test::run(cmd), tree("man1/ls.1\n"),
             "Line too long in config file\nunable to make sense of the file /dev/zero\n", 0);
}

// The commands man runs get PATH as it was, backslashes included; the man directories derived
// from it use '/'.
TEST_F(ManCli, PathKeepsItsBackslashesForTheCommands) {
  mkdir("my\\tools");
  write("my\\tools/mypager", "#!/bin/sh\necho '[mypager]'\nexec cat\n", 0755);
  const std::string path = "PATH=" + at("my\\tools") + ":/usr/bin:/bin";
  kit_test::command cmd = command_for({.args = {"-M", tree() + ":", "-P", "mypager", "ls"}});
  cmd.env = {path, "SHELL=/bin/bash"};
  expect_run(kit_test::run(cmd), "[mypager]\n" + formatted(kLsPage, false), "", 0);
}

}  // namespace

// End-to-end tests of man with the configuration shipped for Debian (man/etc/man.conf) on this
// machine's own manual tree, and of installing the kit with CMake.
//
// The tests read pages of the machine's tree that the TEST_PACKAGES of scripts/packages.sh put
// there: ls, bash, passwd (sections 1 and 5, and its German, French, Chinese and Japanese
// translations), useradd, the section 3 links queue and stpecpy into section 7, ciphers (only
// with a sub-extension), [, and a page whose name holds "::"; a case whose page is absent on this
// machine skips with a message. Standard output is not a terminal unless a case says so,
// so man neither reads nor writes cat pages; the one case that keeps cat pages gives a cat
// directory of its own: nothing is ever written below /usr/share.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "testing/runner.h"

namespace {

using kit_test::run_result;

constexpr char kConfig[] = MAN_DEBIAN_CONFIG;
constexpr char kTree[] = "/usr/share/man";
constexpr char kLocalTree[] = "/usr/local/share/man";
constexpr char kBash[] = "/bin/bash";
constexpr char kPath[] = "PATH=/usr/local/bin:/usr/bin:/bin";

// The formatter stages that the shipped configuration puts behind the page text, by hand.
constexpr char kTbl[] = " | /usr/bin/tbl";
constexpr char kFormatter[] = " | /usr/bin/preconv -e UTF-8 | /usr/bin/nroff -Tutf8 -mandoc -c";

bool have(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}
std::string page(const std::string& name) {
  return std::string(kTree) + "/" + name;
}

// Skips the running test unless the page of the tree is on this machine.
#define REQUIRE_PAGE(name) \
  if (!have(page(name))) GTEST_SKIP() << page(name) << " is not on this machine"

// PATH and SHELL, unless `extra` gives its own, then `extra`.
std::vector<std::string> base_env(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (const std::string& e : {std::string(kPath), std::string("SHELL=") + kBash}) {
    const std::string name = e.substr(0, e.find('=') + 1);
    if (std::none_of(extra.begin(), extra.end(),
                     [&](const std::string& x) { return x.rfind(name, 0) == 0; }))
      env.push_back(e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

struct man_run {
  std::vector<std::string> args{};  // after "-C <configuration>"
  std::vector<std::string> env{};   // added to PATH and SHELL
  std::string config = kConfig;
  bool terminal = false;
  bool reader_gone = false;  // standard output a pipe whose reader has quit
};

run_result run_man(const man_run& m) {
  kit_test::command c;
  c.program = kit_test::bin("man");
  c.argv = {"man", "-C", m.config};
  c.argv.insert(c.argv.end(), m.args.begin(), m.args.end());
  c.env = base_env(m.env);
  c.terminal = m.terminal;
  c.stdout_reader_gone = m.reader_gone;
  c.timeout_ms = 60000;
  return kit_test::run(c);
}

// A command line run by hand through the same shell, in the same environment.
run_result run_by_hand(const std::string& command, const std::vector<std::string>& env = {}) {
  kit_test::command c;
  c.program = kBash;
  c.argv = {kBash, "-c", command};
  c.env = base_env(env);
  c.timeout_ms = 60000;
  run_result r = kit_test::run(c);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  return r;
}

// The pipeline that formats a gzip-compressed page for output that is no terminal.
std::string pipeline_by_hand(const std::string& text_file, const std::string& page_length = "11i",
                             const std::string& tail = "") {
  return "cd " + std::string(kTree) + " && (echo \".pl " + page_length + "\"; /bin/gzip -c -d '" +
         text_file + "'" + tail + ")" + kTbl + kFormatter;
}

// ---- The man directory list ----

TEST(ManDebian, DirectoryListFollowsPathThroughTheMapLines) {
  const bool local = have(kLocalTree);
  const std::string both_local_first = local ? std::string(kLocalTree) + ";" + kTree : kTree;
  const std::string both_local_last = local ? std::string(kTree) + ";" + kLocalTree : kTree;
  struct list_case {
    std::vector<std::string> env;
    std::string out;
  } cases[] = {
      // /usr/local/bin maps to /usr/local/share/man, not also to its other name /usr/local/man.
      {{}, both_local_first + "\n"},
      // Directories not derived from PATH follow as the mandatory MANPATH lines.
      {{"PATH=/usr/bin:/bin"}, both_local_last + "\n"},
      {{"PATH=/usr/sbin:/usr/games"}, both_local_last + "\n"},
      {{"MANPATH=/usr/share/man"}, std::string(kTree) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.empty() ? kPath : c.env[0]);
    const run_result r = run_man({{"-w"}, c.env});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// ---- Lookup on the real tree ----

struct lookup_case {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<std::string> pages;   // below /usr/share/man: what the case needs
  std::vector<std::string> absent;  // below /usr/share/man: what the case needs not to be there
  std::string out;                  // below /usr/share/man, one line per name
};

void check_lookup(const lookup_case& c) {
  std::string trace;
  for (const auto& e : c.env) trace += e + " ";
  for (const auto& a : c.args) trace += a + " ";
  SCOPED_TRACE(trace);
  std::vector<std::string> args = {"-w"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const run_result r = run_man({args, c.env});
  std::string out;
  for (size_t at = 0, end; at < c.out.size(); at = end + 1) {
    end = c.out.find('\n', at);
    out += page(c.out.substr(at, end - at)) + "\n";
  }
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Runs the cases whose pages are on this machine; skips when none is.
void check_lookups(const std::vector<lookup_case>& cases) {
  int ran = 0;
  for (const auto& c : cases) {
    const bool here = std::all_of(c.pages.begin(), c.pages.end(),
                                  [](const std::string& p) { return have(page(p)); }) &&
                      std::none_of(c.absent.begin(), c.absent.end(),
                                   [](const std::string& p) { return have(page(p)); });
    if (!here) {
      std::cout << "[ SKIPPED  ] " << c.args.back() << ": its pages are not on this machine\n";
      continue;
    }
    check_lookup(c);
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "none of the pages is on this machine";
}

TEST(ManDebian, NamesEveryDebianHas) {
  check_lookups({
      {{"ls"}, {}, {"man1/ls.1.gz"}, {}, "man1/ls.1.gz\n"},
      {{"bash"}, {}, {"man1/bash.1.gz"}, {}, "man1/bash.1.gz\n"},
      {{"passwd"}, {}, {"man1/passwd.1.gz"}, {}, "man1/passwd.1.gz\n"},
      {{"5", "passwd"}, {}, {"man5/passwd.5.gz"}, {}, "man5/passwd.5.gz\n"},
      {{"8", "useradd"}, {}, {"man8/useradd.8.gz"}, {}, "man8/useradd.8.gz\n"},
      {{"ls", "bash", "passwd"},
       {},
       {"man1/ls.1.gz", "man1/bash.1.gz", "man1/passwd.1.gz"},
       {},
       "man1/ls.1.gz\nman1/bash.1.gz\nman1/passwd.1.gz\n"},
  });
}

TEST(ManDebian, CompressedLinksSubExtensionsAndOddNames) {
  check_lookups({
      // A section 3 page that is a .so link into section 7: -w names the page the link reaches.
      {{"queue"}, {}, {"man3/queue.3.gz", "man7/queue.7.gz"}, {}, "man7/queue.7.gz\n"},
      {{"3", "stpecpy"},
       {},
       {"man3/stpecpy.3.gz", "man7/string_copying.7.gz"},
       {},
       "man7/string_copying.7.gz\n"},
      // A page with a sub-extension only, and a plain page preferred to its sub-extension twin.
      {{"ciphers"}, {}, {"man1/ciphers.1ssl.gz"}, {}, "man1/ciphers.1ssl.gz\n"},
      {{"1", "passwd"}, {}, {"man1/passwd.1.gz", "man1/passwd.1ssl.gz"}, {}, "man1/passwd.1.gz\n"},
      // A name that is a lone bracket.
      {{"["}, {}, {"man1/[.1.gz"}, {}, "man1/[.1.gz\n"},
  });
}

TEST(ManDebian, NamesWithDoubleColons) {
  // Pages of modules named with "::": the first of them that this machine has.
  for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
           {"File::Basename", "man3/File::Basename.3perl.gz"},
           {"Dpkg::Arch", "man3/Dpkg::Arch.3perl.gz"},
           {"File::FcntlLock", "man3/File::FcntlLock.3pm.gz"}}) {
    if (!have(page(file))) continue;
    check_lookup({{name}, {}, {file}, {}, file + "\n"});
    check_lookup({{"3", name}, {}, {file}, {}, file + "\n"});
    return;
  }
  GTEST_SKIP() << "no page named with \"::\" is on this machine";
}

TEST(ManDebian, TranslatedTreesFollowTheLocale) {
  check_lookups({
      {{"passwd"}, {"LANG=de_DE.UTF-8"}, {"de/man1/passwd.1.gz"}, {}, "de/man1/passwd.1.gz\n"},
      {{"passwd"}, {"LANG=de_DE"}, {"de/man1/passwd.1.gz"}, {}, "de/man1/passwd.1.gz\n"},
      {{"passwd"}, {"LC_ALL=fr_FR.UTF-8"}, {"fr/man1/passwd.1.gz"}, {}, "fr/man1/passwd.1.gz\n"},
      {{"passwd"},
       {"LANG=zh_CN.UTF-8"},
       {"zh_CN/man1/passwd.1.gz"},
       {},
       "zh_CN/man1/passwd.1.gz\n"},
      // A page the translation lacks comes from the untranslated tree.
      {{"ls"}, {"LANG=de_DE.UTF-8"}, {"man1/ls.1.gz"}, {"de/man1/ls.1.gz"}, "man1/ls.1.gz\n"},
      // A locale without a tree of its own.
      {{"passwd"}, {"LANG=C.UTF-8"}, {"man1/passwd.1.gz"}, {}, "man1/passwd.1.gz\n"},
  });
}

// ---- Formatting: the page as the same pipeline formats it by hand ----

struct format_case {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string source;     // the page found, below /usr/share/man
  std::string text_file;  // the page that holds the text (a .so link followed)
  std::string text;       // a text of the formatted page (backspace sequences left out)
};

// The formatted text without its overstrikes: bold X is X, backspace, X; underlined X is _,
// backspace, X. A character of several bytes is overstruck whole.
std::string without_overstrikes(const std::string& s) {
  std::string plain;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\b') {
      plain += s[i];
      continue;
    }
    // Drop the character before the backspace, which may span several bytes.
    while (!plain.empty() && (static_cast<unsigned char>(plain.back()) & 0xC0) == 0x80)
      plain.pop_back();
    if (!plain.empty()) plain.pop_back();
  }
  return plain;
}

TEST(ManDebian, FormattedPagesEqualTheirPipelineByHand) {
  const format_case cases[] = {
      {{"ls"}, {}, "man1/ls.1.gz", "man1/ls.1.gz", "ls - list directory contents"},
      {{"bash"}, {}, "man1/bash.1.gz", "man1/bash.1.gz", "bash [options] [command_string | file]"},
      // A section 3 page that is a .so link into section 7.
      {{"queue"}, {}, "man3/queue.3.gz", "man7/queue.7.gz", "queue(7)"},
      {{"Dpkg::Arch"},
       {},
       "man3/Dpkg::Arch.3perl.gz",
       "man3/Dpkg::Arch.3perl.gz",
       "Dpkg::Arch - handle architectures"},
      // UTF-8 pages: read as Latin-1, the a-umlaut would come out as C3 83 C2 A4.
      {{"passwd"},
       {"LANG=de_DE.UTF-8"},
       "de/man1/passwd.1.gz",
       "de/man1/passwd.1.gz",
       "passwd - \xc3\xa4ndert das Passwort eines Benutzers"},
      // Pages below ja are Japanese under a Japanese locale and take the JNROFF command.
      {{"passwd"},
       {"LANG=ja_JP.UTF-8"},
       "ja/man1/passwd.1.gz",
       "ja/man1/passwd.1.gz",
       "passwd - \xe3\x83\xa6\xe3\x83\xbc\xe3\x82\xb6"},
  };
  int ran = 0;
  for (const auto& c : cases) {
    if (!have(page(c.source)) || !have(page(c.text_file))) {
      std::cout << "[ SKIPPED  ] " << c.source << " is not on this machine\n";
      continue;
    }
    SCOPED_TRACE(c.source);
    const run_result r = run_man({c.args, c.env});
    const run_result hand = run_by_hand(pipeline_by_hand(page(c.text_file)), c.env);
    EXPECT_EQ(r.out, hand.out);
    EXPECT_EQ(r.err, hand.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(without_overstrikes(r.out).find(c.text), std::string::npos) << c.text;
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "none of the pages is on this machine";
}

// Every preprocessor the configuration names, on a page of the test's own whose text holds
// characters with bytes that eqn and pic would drop (sharp s, A-umlaut, E-acute, the dash).
constexpr char kPreprocessedPage[] =
    ".TH PRE 1\n.SH NAME\npre \\- Gr\xc3\xbc\xc3\x9f"
    "e \xe2\x80\x94 all stages\n.SH TABLE\n"
    ".TS\nbox;\nl l.\n\xc3\x84pfel\tBirnen\n.TE\n.SH EQUATION\n.EQ\nx sup 2 + \"\xc3\x9f\"\n.EN\n"
    ".SH PICTURE\n.PS\nbox \"\xc3\x89\"\n.PE\n";

TEST(ManDebian, PreprocessorsOfTheConfiguration) {
  kit_test::temp_dir dir;
  ASSERT_EQ(mkdir((dir / "man1").c_str(), 0755), 0);
  const std::string file = dir / "man1/pre.1";
  const std::string preconv = "/bin/sh -c '/usr/bin/preconv -e UTF-8 \"$@\" | ";
  struct pre_case {
    std::string letters;
    std::string stages;
    std::vector<std::string> texts;
  } cases[] = {
      {"tep",
       " | /usr/bin/tbl | " + preconv + "/usr/bin/eqn -Tutf8' eqn | " + preconv +
           "/usr/bin/pic' pic",
       {"Gr\xc3\xbc\xc3\x9f"
        "e \xe2\x80\x94",
        "\xc3\x84pfel", "x2+\xc3\x9f", "\xc3\x89"}},
      // No refer, grap or vgrind here: their letters add nothing.
      {"rgv",
       "",
       {"Gr\xc3\xbc\xc3\x9f"
        "e \xe2\x80\x94"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letters);
    kit_test::write_file(file, "'\\\" " + c.letters + "\n" + kPreprocessedPage);
    const run_result r = run_man({{"-M", dir.path(), "pre"}});
    const run_result hand = run_by_hand("cd " + dir.path() + " && (echo \".pl 11i\"; /bin/cat '" +
                                        file + "')" + c.stages + kFormatter);
    EXPECT_EQ(r.out, hand.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (const auto& text : c.texts)
      EXPECT_NE(without_overstrikes(r.out).find(text), std::string::npos) << text;
  }

  // For the printer the first stage reads the page file itself.
  kit_test::write_file(file, "'\\\" ep\n" + std::string(kPreprocessedPage));
  const run_result r = run_man({{"-M", dir.path(), "-t", "pre"}});
  EXPECT_EQ(r.out.rfind("%!PS-Adobe-3.0\n", 0), 0u) << r.out.substr(0, 80);
  for (const char* glyph : {"/Adieresis", "/Eacute", "/germandbls", "/emdash"})
    EXPECT_NE(r.out.find(glyph), std::string::npos) << glyph;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(ManDebian, TroffFormatsForThePrinter) {
  REQUIRE_PAGE("man1/ls.1.gz");
  const run_result r = run_man({{"-t", "ls"}});
  EXPECT_EQ(r.out.rfind("%!PS-Adobe-3.0\n", 0), 0u) << r.out.substr(0, 80);
  EXPECT_NE(r.out.find("%%EOF"), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// ---- Cat pages, in a cat directory of the test ----

TEST(ManDebian, CatPagesAreBzip2CompressedAndShownFromTheCache) {
  REQUIRE_PAGE("man1/ls.1.gz");
  kit_test::temp_dir dir;
  ASSERT_EQ(mkdir((dir / "cat1").c_str(), 0755), 0);
  // The first MANPATH line for a tree decides its cat directory.
  const std::string config = dir / "man.conf";
  kit_test::write_file(
      config, "MANPATH /usr/share/man " + dir.path() + "\n" + kit_test::read_file(kConfig));
  const std::string cat = dir / "cat1/ls.1.bz2";

  run_result r = run_man({{"-F", "ls"}, {}, config});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Formatting page, please wait...\n");
  EXPECT_EQ(r.status, 0);
  struct stat st {};
  ASSERT_EQ(lstat(cat.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  const std::string text = run_by_hand("/bin/bzip2 -c -d '" + cat + "'").out;
  EXPECT_EQ(text,
            run_by_hand(pipeline_by_hand(page("man1/ls.1.gz"), "1100i", man_test::kPageEnd)).out);
  EXPECT_NE(text.find("LS(1)"), std::string::npos);

  r = run_man({{"-w", "ls"}, {}, config});
  EXPECT_EQ(r.out, cat + " (<-- " + page("man1/ls.1.gz") + ")\n");
  EXPECT_EQ(r.err, "");

  // Shown from the fresh cat page, through its expander and the pager, with nothing formatted.
  r = run_man({{"ls"}, {"MANPAGER=/bin/cat"}, config, true});
  EXPECT_EQ(r.out, text);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir / "cat1"))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"ls.1.bz2"});
}

// ---- Every compression a Debian tree may hold ----

TEST(ManDebian, PagesInEveryCompressionAreExpanded) {
  kit_test::temp_dir dir;
  ASSERT_EQ(mkdir((dir / "man1").c_str(), 0755), 0);
  const struct {
    const char* name;
    const char* compress;  // the command that writes the compressed page
  } cases[] = {
      {"pgz.1.gz", "/bin/gzip -n -c"},      {"pbz.1.bz2", "/bin/bzip2 -c"},
      {"pxz.1.xz", "/usr/bin/xz -c"},       {"plz.1.lzma", "/usr/bin/xz --format=lzma -c"},
      {"pzs.1.zst", "/usr/bin/zstd -q -c"}, {"pz.1.Z", "/bin/gzip -n -c"},
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    const std::string stem = name.substr(0, name.find('.'));
    const std::string text = dir / ("man1/" + stem + ".txt");
    kit_test::write_file(text,
                         ".TH " + stem + " 1\n.SH NAME\n" + stem + " \\- text of " + stem + "\n");
    run_by_hand(std::string(c.compress) + " '" + text + "' > '" + dir / ("man1/" + name) + "'");
    ASSERT_EQ(unlink(text.c_str()), 0);
    const run_result r = run_man({{"-M", dir.path(), stem}, {"MANPAGER=/bin/cat"}});
    EXPECT_NE(r.out.find("text of " + stem), std::string::npos) << name << "\n" << r.out;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(r.status, 0) << name;
  }
}

// Without cat directories (Debian has none beside its sources) -F can do nothing for a page: it
// says so and fails, and shows nothing.
TEST(ManDebian, PreformatWithoutCatDirectoryShowsNothing) {
  REQUIRE_PAGE("man1/ls.1.gz");
  if (have(page("cat1"))) GTEST_SKIP() << page("cat1") << " exists on this machine";
  const run_result r = run_man({{"-F", "ls"}});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Couldn't open " + page("cat1/ls.1.bz2") + " for writing.\n");
  EXPECT_EQ(r.status, 1);
}

// A reader that quits early (as `man bash | head -1` does) ends the display as asked: no
// message, and the page counts as shown.
TEST(ManDebian, ReaderThatQuitsIsNoFailure) {
  for (const char* name : {"bash", "ls"}) {
    const std::string file = std::string("man1/") + name + ".1.gz";
    if (!have(page(file))) continue;
    const run_result r = run_man({.args = {name}, .reader_gone = true});
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(r.status, 0) << name;
    return;
  }
  GTEST_SKIP() << "neither bash(1) nor ls(1) is on this machine";
}

// ---- Keyword searches run whatever APROPOS and WHATIS name ----

TEST(ManDebian, KeywordSearchesRunTheConfiguredPrograms) {
  // The shipped configuration names no keyword search program: -k and -f fail, in both builds,
  // and no compiled-in program is run.
  for (const std::string& program : {kit_test::bin("man"), kit_test::bin("second/man")}) {
    for (const char* option : {"-k", "-f"}) {
      kit_test::command c;
      c.program = program;
      c.argv = {"man", "-C", kConfig, option, "printf"};
      c.env = base_env({});
      const run_result r = kit_test::run(c);
      EXPECT_EQ(r.out, "") << program << option;
      EXPECT_EQ(r.err,
                "Error executing formatting or display command.\nSystem command '/bin/false' "
                "'printf' exited with status 1.\n")
          << program << option;
      EXPECT_EQ(r.status, 1) << program << option;
    }
  }
  // Named in the configuration, a program of one's own runs.
  kit_test::temp_dir dir;
  const std::string search = dir / "search";
  kit_test::write_file(search, "#!/bin/sh\necho \"search for $1\"\n", 0755);
  const std::string config = dir / "man.conf";
  kit_test::write_file(
      config, kit_test::read_file(kConfig) + "APROPOS " + search + "\nWHATIS " + search + "\n");
  for (const char* option : {"-k", "-f"}) {
    const run_result r = run_man({{option, "printf"}, {}, config});
    EXPECT_EQ(r.out, "search for printf\n") << option;
    EXPECT_EQ(r.err, "") << option;
    EXPECT_EQ(r.status, 0) << option;
  }
}

// ---- Installing the kit ----

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

run_result cmake_install(const std::string& prefix, const std::vector<std::string>& env = {}) {
  kit_test::command c;
  c.program = KIT_CMAKE;
  c.argv = {KIT_CMAKE, "--install", KIT_BUILD_DIR, "--prefix", prefix};
  c.env = base_env(env);
  c.timeout_ms = 120000;
  return kit_test::run(c);
}

void expect_installed_kit(const std::string& root) {
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"bin", "etc"}));
  EXPECT_EQ(names_in(root + "/bin"),
            (std::vector<std::string>{"install", "man", "manpath", "proxyenv", "tindrel"}));
  EXPECT_EQ(names_in(root + "/etc"), std::vector<std::string>{"man.conf"});
  for (const char* program : {"install", "man", "proxyenv", "tindrel"}) {
    struct stat st {};
    ASSERT_EQ(lstat((root + "/bin/" + program).c_str(), &st), 0) << program;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << program;
    EXPECT_EQ(st.st_mode & 0111, 0111u) << program;
  }
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink(root + "/bin/manpath", ec).string(), "man");
  EXPECT_EQ(kit_test::read_file(root + "/etc/man.conf"), kit_test::read_file(kConfig));
}

TEST(KitInstall, ProgramsManpathLinkAndConfigurationUnderThePrefix) {
  kit_test::temp_dir dir;
  const std::string prefix = dir / "kit";
  const run_result r = cmake_install(prefix);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  expect_installed_kit(prefix);

  // The installed programs run: manpath with the installed configuration lists the tree.
  kit_test::command c;
  c.program = prefix + "/bin/manpath";
  c.argv = {"manpath", "-C", prefix + "/etc/man.conf"};
  c.env = base_env({"PATH=/usr/bin:/bin"});
  const run_result list = kit_test::run(c);
  EXPECT_EQ(list.out.rfind(std::string(kTree), 0), 0u) << list.out;
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(list.status, 0);

  // Installing again over the installed kit replaces it, link included.
  const run_result again = cmake_install(prefix);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  expect_installed_kit(prefix);
}

TEST(KitInstall, DestdirStagesTheInstallation) {
  kit_test::temp_dir dir;
  const bool there_before = kit_test::exists("/opt/kit");
  const run_result r = cmake_install("/opt/kit", {"DESTDIR=" + dir.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_installed_kit(dir / "opt/kit");
  EXPECT_EQ(kit_test::exists("/opt/kit"), there_before);
}

}  // namespace

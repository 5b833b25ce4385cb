/*
 * Runs man_getopt over argument vectors built from strings and checks what it leaves in the
 * settings globals, in the environment and on standard error. The Options fixture resets option
 * and configuration state around every test. It also writes an empty configuration file, which
 * parse_with_conf and call_with_conf name with -C so the parse always has an existing file to
 * open. call owns the argument strings and the argv array for as long as opt_manpath or operands()
 * may point into them, and parse captures standard error around it. The death tests use call
 * directly and let EXPECT_EXIT check the exit status and the exact text written.
 */
#include "src/man-getopt.h"

#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "getopt/getopt_long.h"
#include "src/man-config.h"
#include "src/settings.h"
#include "test_support.h"
#include "testing/runner.h"
#include "testing/scoped_state.h"

namespace {

using man_test::exactly;
using man_test::kUsage;
using man_test::kVersionLine;

// Writable storage for the name given to settings::progname; the diagnostics expected by the death
// tests start with it, as in "man: unknown option -- z".
char kProgramName[] = "man";

// The variables the option code reads; each test starts with all of them unset.
const char* const kVariables[] = {"MANPAGER",  "PAGER",  "BROWSER",
                                  "HTMLPAGER", "SYSTEM", "POSIXLY_CORRECT"};

class Options : public ::testing::Test {
 protected:
  // Resets option and configuration state before anything reads it, then creates conf_ empty. A -C
  // conf_ parse therefore opens an existing file and, as the tests expecting an empty standard
  // error show, prints no warning.
  void SetUp() override {
    settings::progname = kProgramName;
    reset_man_getopt_for_tests();
    reset_man_config_for_tests();
    kit_test::write_file(conf_, "");
  }
  // Resets again so that globals and option state set by this test cannot reach the next test in
  // the same process.
  void TearDown() override {
    reset_man_getopt_for_tests();
    reset_man_config_for_tests();
  }

  // Runs man_getopt on "man" and `args`; gives what it wrote on standard error. The vector
  // stays alive until the next call (opt_manpath points into it).
  std::string parse(const std::vector<std::string>& args) {
    ::testing::internal::CaptureStderr();
    call(args);
    return ::testing::internal::GetCapturedStderr();
  }
  // The same with the test's own (empty unless written) configuration file.
  std::string parse_with_conf(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", conf_});
    return parse(args);
  }
  // Only runs man_getopt (for the death tests, which watch standard error themselves).
  void call(const std::vector<std::string>& args) {
    // argv[0] is "man"; words_ owns the strings and argv_ holds pointers into them. Both are
    // members so that operands() and settings such as opt_manpath stay valid after the call
    // returns.
    words_ = {"man"};
    words_.insert(words_.end(), args.begin(), args.end());
    argv_.clear();
    for (std::string& w : words_) argv_.push_back(w.data());
    // The null sentinel keeps the C argv convention and is where operands() stops scanning.
    argv_.push_back(nullptr);
    // argc counts the words only, not the trailing null; for {"-a", "ls"} it is 3.
    man_getopt(static_cast<int>(words_.size()), argv_.data());
  }
  void call_with_conf(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", conf_});
    call(args);
  }
  // The operands left behind, from optind on.
  std::vector<std::string> operands() const {
    std::vector<std::string> out;
    // optind is left at the first operand once man_getopt returns; for {"3", "-a", "printf", "-c",
    // "ls"} the expected operands from there are 3, printf and ls, in their original order.
    for (int i = kit_getopt::optind; argv_[i] != nullptr; ++i) out.emplace_back(argv_[i]);
    return out;
  }
  // Sets a configuration value as a configuration line would.
  static void set_config(const char* key, const char* value) {
    // Every entry whose name matches gets a strdup copy of the value; a key that matches no entry
    // changes nothing and reports nothing.
    for (config_key& p : settings::paths) {
      if (strcmp(p.name, key) == 0) p.path = strdup(value);
    }
  }

  kit_test::scoped_env env_{kVariables};
  kit_test::temp_dir tmp_;
  // Initialised from tmp_, so tmp_ must stay declared above it: members are constructed in
  // declaration order.
  const std::string conf_ = tmp_ / "man.conf";
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};
using OptionsDeathTest = Options;

// Lets EXPECT_STREQ compare settings and getenv results that may be null, and lets the case tables
// write null for "unset".
const char* or_null(const char* s) {
  return s != nullptr ? s : "(null)";
}

// Joins the arguments with single spaces for failure messages; {"-F", "--preformat", "ls"} becomes
// "-F --preformat ls".
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

TEST_F(Options, CountsAndStrings) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // the settings that differ from the start, in a fixed order
  } cases[] = {
      {{"ls"}, ""},
      {{"-a", "ls"}, "findall=1"},
      {{"-a", "-a", "-c", "ls"}, "findall=2 nocats=1"},
      {{"-acK", "ls"}, "findall=1 nocats=1 global_apropos=1"},
      {{"-F", "ls"}, "preformat=1"},
      {{"-F", "--preformat", "ls"}, "preformat=1"},
      {{"--pre", "ls"}, "preformat=1"},
      {{"-f", "-f", "x"}, "whatis=2"},
      {{"-k", "x"}, "apropos=1"},
      {{"-K", "-w", "x"}, "global_apropos=1 print_where=1"},
      {{"-w", "-w", "-W"}, "print_where=3 one_per_line=1"},
      {{"--path"}, "print_where=1"},
      {{"--pa"}, "print_where=1"},
      {{"-t", "-t", "ls"}, "do_troff=2"},
      {{"-p", "te", "ls"}, "roff_directive=te"},
      {{"-pte", "-p", "g", "ls"}, "roff_directive=g"},
      {{"-m", "hp", "ls"}, "alt_system=1 alt_system_name=hp"},
      {{"-s", "1,8,3", "ls"}, "sections=1:8:3"},
      {{"-S", "1:8", "-s", "2", "ls"}, "sections=2"},
      {{"-s", "2", "-S", "1,8", "ls"}, "sections=1,8"},
      {{"-M", "/a", "-M", "/b", "ls"}, "opt_manpath=/b"},
      {{"ls", "-a", "1"}, "findall=1"},  // operands move behind the options
  };
  for (const Case& c : cases) {
    // SetUp runs once for the whole test, so each case resets both states itself; the
    // configuration file stays the empty one SetUp wrote.
    reset_man_getopt_for_tests();
    reset_man_config_for_tests();
    EXPECT_EQ(parse_with_conf(c.args), "");
    std::string got;
    auto add = [&got](const char* name, const std::string& value) {
      if (!got.empty()) got += ' ';
      got += std::string(name) + "=" + value;
    };
    // The values are read after the parse, and the order of this list fixes the order of the
    // expected strings, so a new counter must be added to both.
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, int>>{
             {"findall", settings::findall},
             {"nocats", settings::nocats},
             {"preformat", settings::preformat},
             {"whatis", settings::whatis},
             {"apropos", settings::apropos},
             {"global_apropos", settings::global_apropos},
             {"print_where", settings::print_where},
             {"one_per_line", settings::one_per_line},
             {"do_troff", settings::do_troff},
             {"alt_system", settings::alt_system}}) {
      // Only nonzero counters are listed, so a case's expected text names just the changes; {"-w",
      // "-w", "-W"} counts print_where up to 3 and sets one_per_line once.
      if (value != 0) add(name, std::to_string(value));
    }
    if (settings::roff_directive != nullptr) add("roff_directive", settings::roff_directive);
    if (settings::alt_system_name != nullptr) add("alt_system_name", settings::alt_system_name);
    // The table expects commas given to -s to become colons ("1,8,3" gives "1:8:3") while a final
    // -S keeps its commas; whichever of -s and -S comes last wins.
    if (settings::colon_sep_section_list != nullptr)
      add("sections", settings::colon_sep_section_list);
    if (settings::opt_manpath != nullptr) add("opt_manpath", settings::opt_manpath);
    EXPECT_EQ(got, c.expected) << joined(c.args);
    // No case passes -d, so debug must stay zero throughout.
    EXPECT_EQ(settings::debug, 0);
  }
}

// Two parses. In the first, interleaved operands keep their order from optind on. In the second,
// everything after "--", including "-c", is an operand, which is why nocats stays 0. The option
// state is reset between the parses so the second starts from its own first argument.
TEST_F(Options, OperandsStartAtOptind) {
  parse_with_conf({"3", "-a", "printf", "-c", "ls"});
  EXPECT_EQ(operands(), (std::vector<std::string>{"3", "printf", "ls"}));
  reset_man_getopt_for_tests();
  parse_with_conf({"-a", "--", "-c", "ls"});
  EXPECT_EQ(operands(), (std::vector<std::string>{"-c", "ls"}));
  EXPECT_EQ(settings::nocats, 0);
}

// -m with an empty name sets alt_system and takes the name from SYSTEM when that variable is set.
// SYSTEM stays set for the later parses: without -m the name is still hp while alt_system is 0,
// and an explicit -m name wins over it.
TEST_F(Options, AlternateSystem) {
  parse_with_conf({"-m", "", "ls"});
  EXPECT_EQ(settings::alt_system, 1);
  EXPECT_EQ(settings::alt_system_name, nullptr);

  reset_man_getopt_for_tests();
  setenv("SYSTEM", "hp", 1);
  parse_with_conf({"-m", "", "ls"});
  EXPECT_EQ(settings::alt_system, 1);
  EXPECT_STREQ(or_null(settings::alt_system_name), "hp");

  reset_man_getopt_for_tests();
  parse_with_conf({"ls"});
  EXPECT_EQ(settings::alt_system, 0);
  EXPECT_STREQ(or_null(settings::alt_system_name), "hp");

  reset_man_getopt_for_tests();
  parse_with_conf({"-m", "othersys", "ls"});
  EXPECT_STREQ(or_null(settings::alt_system_name), "othersys");
}

// The configuration names a pager, a browser and an HTML pager. The table expects MANPAGER to win
// over PAGER, PAGER over the configuration, and an empty PAGER to count as set. -P wins over all
// of them unless it is empty, in which case the environment still decides. PAGER is written back
// to the environment only in the -k, -f and -K cases, BROWSER and HTMLPAGER only with -k;
// otherwise the environment keeps what it had.
TEST_F(Options, PagerBrowserAndHtmlPager) {
  kit_test::write_file(conf_, "PAGER conf-pager\nBROWSER conf-browser\nHTMLPAGER conf-html\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<const char*, const char*>> env;
    const char* pager;
    const char* browser;
    const char* htmlpager;
    // The environment afterwards (null: unset).
    const char* exported_pager;
    const char* exported_browser;
    const char* exported_htmlpager;
  } cases[] = {
      {{"ls"}, {}, "conf-pager", "conf-browser", "conf-html", nullptr, nullptr, nullptr},
      {{"ls"}, {{"PAGER", "more"}}, "more", "conf-browser", "conf-html", "more", nullptr, nullptr},
      {{"ls"},
       {{"PAGER", "more"}, {"MANPAGER", "most"}},
       "most",
       "conf-browser",
       "conf-html",
       "more",
       nullptr,
       nullptr},
      {{"ls"}, {{"PAGER", ""}}, "", "conf-browser", "conf-html", "", nullptr, nullptr},
      {{"ls"},
       {{"BROWSER", "htmlview"}, {"HTMLPAGER", "pagetext -dump"}},
       "conf-pager",
       "htmlview",
       "pagetext -dump",
       nullptr,
       "htmlview",
       "pagetext -dump"},
      {{"-P", "more", "ls"}, {}, "more", "conf-browser", "conf-html", nullptr, nullptr, nullptr},
      {{"-P", "more", "-k", "printf"},
       {},
       "more",
       "conf-browser",
       "conf-html",
       "more",
       nullptr,
       nullptr},
      {{"-P", "more", "-f", "printf"},
       {},
       "more",
       "conf-browser",
       "conf-html",
       "more",
       nullptr,
       nullptr},
      {{"-K", "-P", "more", "printf"},
       {{"PAGER", "old"}},
       "more",
       "conf-browser",
       "conf-html",
       "more",
       nullptr,
       nullptr},
      {{"-P", "", "ls"},
       {{"PAGER", "env"}},
       "env",
       "conf-browser",
       "conf-html",
       "env",
       nullptr,
       nullptr},
      {{"-P", "", "-k", "x"},
       {{"MANPAGER", "manpager"}},
       "manpager",
       "conf-browser",
       "conf-html",
       "",
       nullptr,
       nullptr},
      {{"-B", "webview", "-H", "htmltext -dump", "ls"},
       {{"BROWSER", "x"}, {"HTMLPAGER", "y"}},
       "conf-pager",
       "webview",
       "htmltext -dump",
       nullptr,
       "x",
       "y"},
      {{"-B", "webview", "-H", "htmltext -dump", "-k", "x"},
       {},
       "conf-pager",
       "webview",
       "htmltext -dump",
       nullptr,
       "webview",
       "htmltext -dump"},
      {{"-P", "a", "-P", "b", "ls"},
       {},
       "b",
       "conf-browser",
       "conf-html",
       nullptr,
       nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    reset_man_getopt_for_tests();
    reset_man_config_for_tests();
    // Earlier cases may have exported variables in this process, so every one is cleared before
    // the case's own are set.
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    EXPECT_EQ(parse_with_conf(c.args), "");
    const std::string what = joined(c.args);
    EXPECT_STREQ(or_null(settings::pager), c.pager) << what;
    EXPECT_STREQ(or_null(settings::browser), c.browser) << what;
    EXPECT_STREQ(or_null(settings::htmlpager), c.htmlpager) << what;
    EXPECT_STREQ(or_null(getenv("PAGER")), or_null(c.exported_pager)) << what;
    EXPECT_STREQ(or_null(getenv("BROWSER")), or_null(c.exported_browser)) << what;
    EXPECT_STREQ(or_null(getenv("HTMLPAGER")), or_null(c.exported_htmlpager)) << what;
  }
}

// -d traces the configuration file it reads and each helper it chooses. The file's COMPRESS line
// has no command, so do_compress ends at 0 and the trace adds a notice about it.
TEST_F(Options, DebugTracesTheChoice) {
  kit_test::write_file(conf_, "COMPRESS\n");
  EXPECT_EQ(
      parse_with_conf({"-d", "-P", "more", "-B", "htmlview", "-H", "cat", "ls"}),
      "Reading config file " + conf_ +
          "\n\nusing more as pager\n\nusing htmlview as browser\n\nusing cat to dump HTML pages "
          "as text"
          "Man was compiled with automatic cat page compression,\n"
          "but the configuration file does not define COMPRESS.\n");
  EXPECT_EQ(settings::debug, 1);
  EXPECT_EQ(settings::do_compress, 0);
}

// With an empty configuration do_compress keeps its start value 1. A COMPRESS line without a
// command turns it off, and without -d nothing is printed about it.
TEST_F(Options, CompressionNeedsACompressor) {
  EXPECT_EQ(parse_with_conf({"ls"}), "");
  EXPECT_EQ(settings::do_compress, 1);

  reset_man_getopt_for_tests();
  reset_man_config_for_tests();
  kit_test::write_file(conf_, "COMPRESS\n");
  EXPECT_EQ(parse_with_conf({"ls"}), "");
  EXPECT_EQ(settings::do_compress, 0);
}

// A -C file that cannot be opened gives the fopen error and a warning, and the compiled-in pager
// stays.
TEST_F(Options, MissingConfigFileKeepsTheDefaults) {
  const std::string missing = tmp_ / "none.conf";
  EXPECT_EQ(parse({"-C", missing, "ls"}),
            missing + ": No such file or directory\nWarning: cannot open configuration file " +
                missing + "\n");
  EXPECT_STREQ(settings::pager, "/bin/less -is");
}

// MANDEFOPTIONS is split on spaces only, so "-P\tmore" gives the pager "\tmore". Words that are
// not options are dropped. The defaults are skipped when the command line has options of its own,
// as the "-c ls" case shows with findall at 0.
TEST_F(Options, DefaultOptions) {
  struct Case {
    const char* defaults;
    std::vector<std::string> args;
    int findall, nocats;
    const char* pager;
  } cases[] = {
      {"-a", {"ls"}, 1, 0, "/bin/less -is"},
      {"-a", {"-c", "ls"}, 0, 1, "/bin/less -is"},  // options given: the defaults are ignored
      {"-a", {}, 1, 0, "/bin/less -is"},
      {"   -a    -c   ", {"ls"}, 1, 1, "/bin/less -is"},
      {"-ac", {"ls"}, 1, 1, "/bin/less -is"},
      {"foo -a bar", {"ls"}, 1, 0, "/bin/less -is"},  // words that are no options are ignored
      {"-P\tmore", {"ls"}, 0, 0, "\tmore"},           // only spaces separate words
      {"-P more -a", {"ls"}, 1, 0, "more"},
  };
  // The cases parse without -C and expect the warning that /etc/man.conf cannot be opened, which
  // only holds when no default configuration file exists.
  SKIP_WHEN_A_DEFAULT_CONFIG_FILE_EXISTS();
  for (const Case& c : cases) {
    reset_man_getopt_for_tests();
    reset_man_config_for_tests();
    // Set after the reset so the value lives in the fresh configuration that man_getopt reads.
    set_config("MANDEFOPTIONS", c.defaults);
    EXPECT_EQ(parse(c.args), "Warning: cannot open configuration file /etc/man.conf\n");
    EXPECT_EQ(settings::findall, c.findall) << c.defaults;
    EXPECT_EQ(settings::nocats, c.nocats) << c.defaults;
    EXPECT_STREQ(settings::pager, c.pager) << c.defaults;
    // The operands of the command line stay where main looks for them.
    std::vector<std::string> names;
    // An argument without a leading dash is an operand here because no case gives a command-line
    // option that takes a separate value.
    for (const std::string& a : c.args) {
      if (a[0] != '-') names.push_back(a);
    }
    EXPECT_EQ(operands(), names) << c.defaults;
  }
}

// -M and -C inside MANDEFOPTIONS have no effect: opt_manpath stays null and the other file is
// never read, since its pager would show. The -a on the same line still applies.
TEST_F(Options, DefaultOptionsCannotNameFiles) {
  SKIP_WHEN_A_DEFAULT_CONFIG_FILE_EXISTS();
  const std::string other = tmp_ / "other.conf";
  kit_test::write_file(other, "PAGER other\n");
  set_config("MANDEFOPTIONS", ("-M /x -C " + other + " -a").c_str());
  EXPECT_EQ(parse({"ls"}), "Warning: cannot open configuration file /etc/man.conf\n");
  EXPECT_EQ(settings::opt_manpath, nullptr);
  EXPECT_STREQ(settings::configuration_file, "[no configuration file]");
  EXPECT_STREQ(settings::pager, "/bin/less -is");
  EXPECT_EQ(settings::findall, 1);
  EXPECT_EQ(operands(), std::vector<std::string>{"ls"});
}

// -v, -V or a --version prefix print the version line and exit 0, even after other options. Help,
// unknown options, a missing argument, an argument given to --help and an ambiguous prefix ("--p"
// matches both --path and --preformat) print the version line and usage and exit 1. An unknown or
// malformed option gets a getopt message first; -x, -h and -? print no message of their own.
TEST_F(OptionsDeathTest, VersionAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  } cases[] = {
      {{"-v"}, kVersionLine, 0},
      {{"-V", "ls"}, kVersionLine, 0},
      {{"--version"}, kVersionLine, 0},
      {{"--vers"}, kVersionLine, 0},
      {{"-a", "-v", "-k"}, kVersionLine, 0},
      {{"-h"}, std::string(kVersionLine) + kUsage, 1},
      {{"--help"}, std::string(kVersionLine) + kUsage, 1},
      {{"-x", "ls"}, std::string(kVersionLine) + kUsage, 1},
      {{"-?"}, std::string(kVersionLine) + kUsage, 1},
      {{"-z", "ls"}, std::string("man: unknown option -- z\n") + kVersionLine + kUsage, 1},
      {{"-P"}, std::string("man: option requires an argument -- P\n") + kVersionLine + kUsage, 1},
      {{"--he"}, std::string(kVersionLine) + kUsage, 1},
      {{"--help=x"},
       std::string("man: option doesn't take an argument -- help\n") + kVersionLine + kUsage,
       1},
      {{"--p"}, std::string("man: ambiguous option -- p\n") + kVersionLine + kUsage, 1},
      {{"--nosuch"}, std::string("man: unknown option -- nosuch\n") + kVersionLine + kUsage, 1},
  };
  for (const Case& c : cases) {
    // EXPECT_EXIT runs call_with_conf in a child process, so neither the exit nor the parse
    // touches this loop's state; exactly matches the whole of standard error.
    EXPECT_EXIT(call_with_conf(c.args), ::testing::ExitedWithCode(c.status), exactly(c.err))
        << joined(c.args);
  }
}

// -f, -k, -w (also written -W or --path) and -t exclude one another. The message names the later
// option first, so "-k -f" reports "-f and -k", and the run ends at the conflict, before any later
// -v is seen.
TEST_F(OptionsDeathTest, Conflicts) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"-k", "-f", "x"}, "man: incompatible options -f and -k\n"},
      {{"-f", "-k", "x"}, "man: incompatible options -k and -f\n"},
      {{"-k", "-W", "x"}, "man: incompatible options -w and -k\n"},
      {{"-W", "-k", "x"}, "man: incompatible options -k and -w\n"},
      {{"--path", "-f", "x"}, "man: incompatible options -f and -w\n"},
      {{"-f", "--path", "x"}, "man: incompatible options -w and -f\n"},
      {{"-t", "-w", "x"}, "man: incompatible options -w and -t\n"},
      {{"-w", "-t", "x"}, "man: incompatible options -t and -w\n"},
      {{"-k", "-t", "x"}, "man: incompatible options -t and -k\n"},
      {{"-t", "-k", "x"}, "man: incompatible options -k and -t\n"},
      {{"-f", "-t", "x"}, "man: incompatible options -t and -f\n"},
      {{"-t", "-f", "x"}, "man: incompatible options -f and -t\n"},
      {{"-kf", "x"}, "man: incompatible options -f and -k\n"},
      // The conflict ends the run before a later -v is seen.
      {{"-k", "-w", "-v"}, "man: incompatible options -w and -k\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(call_with_conf(c.args), ::testing::ExitedWithCode(1), exactly(c.err))
        << joined(c.args);
  }
}

// Options from MANDEFOPTIONS take the same paths as command-line ones: -v exits 0, "-k -f" is a
// conflict and an unknown option prints usage, each after the warning about /etc/man.conf. The
// configuration is reset between the calls so only one MANDEFOPTIONS value is set at a time.
TEST_F(OptionsDeathTest, DefaultOptionsActLikeTheCommandLine) {
  SKIP_WHEN_A_DEFAULT_CONFIG_FILE_EXISTS();
  const std::string warning = "Warning: cannot open configuration file /etc/man.conf\n";
  set_config("MANDEFOPTIONS", "-v");
  EXPECT_EXIT(call({"ls"}), ::testing::ExitedWithCode(0), exactly(warning + kVersionLine));
  reset_man_config_for_tests();
  set_config("MANDEFOPTIONS", "-k -f");
  EXPECT_EXIT(call({"ls"}), ::testing::ExitedWithCode(1),
              exactly(warning + "man: incompatible options -f and -k\n"));
  reset_man_config_for_tests();
  set_config("MANDEFOPTIONS", "-z");
  EXPECT_EXIT(call({"ls"}), ::testing::ExitedWithCode(1),
              exactly(warning + "dummy: unknown option -- z\n" + kVersionLine + kUsage));
}

// An empty TROFF value matters only with -t: the run exits 1, naming the configuration file the
// value came from. That name is "[no configuration file]" when the value was set without any file
// being read.
TEST_F(OptionsDeathTest, TroffNeedsACommand) {
  kit_test::write_file(conf_, "TROFF\n");
  EXPECT_EXIT(call_with_conf({"-t", "ls"}), ::testing::ExitedWithCode(1),
              exactly("error: no TROFF command specified in " + conf_ + "\n"));
  // Without -t an empty TROFF is fine.
  EXPECT_EQ(parse_with_conf({"ls"}), "");

  // The second half needs no default configuration file; returning here keeps the first half's
  // result when one exists.
  if (man_test::first_existing_absolute(default_config_files) != nullptr) return;
  reset_man_getopt_for_tests();
  reset_man_config_for_tests();
  set_config("TROFF", "");
  EXPECT_EXIT(call({"-t", "ls"}), ::testing::ExitedWithCode(1),
              exactly("Warning: cannot open configuration file /etc/man.conf\n"
                      "error: no TROFF command specified in [no configuration file]\n"));
}

TEST_F(Options, RepeatedParsesStartClean) {
  // A pending group of short options from an earlier vector does not leak into the next.
  parse_with_conf({"-ac", "ls"});
  // Only the option state is reset here and the configuration stays, so findall and nocats at 0
  // show that nothing from the earlier "-ac" survived the new vector.
  reset_man_getopt_for_tests();
  parse_with_conf({"ls"});
  EXPECT_EQ(settings::findall, 0);
  EXPECT_EQ(settings::nocats, 0);
  EXPECT_EQ(operands(), std::vector<std::string>{"ls"});
}

}  // namespace

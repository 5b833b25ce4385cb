// The fixture of the end-to-end tests of man and its second build (man_cli_*_test.cc): exact
// standard output, standard error and exit status, and the cat pages and other files left behind,
// on man trees that each test makes.
//
// Every run starts from a clean environment (PATH and SHELL; the runner adds the sanitizer's
// settings, leak detection on) and, except where a test says otherwise, passes -C with a
// configuration of its own whose commands are real programs or stubs in the test's directory. The
// stubs tag their output ("[fmt]", "[pager]", ...), so the output tells which commands ran and in
// which order.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "testing/runner.h"
#include "testing/work_dir.h"

namespace man_test {

using kit_test::run_result;

inline constexpr char kBash[] = "/bin/bash";
inline constexpr char kSh[] = "/bin/sh";
// The login shells the runs are tried under: bash, dash (as sh), yash, zsh, mksh and posh, and
// tcsh and ksh93, which man passes over for another shell.
inline constexpr const char* kShells[] = {kBash,       kSh,        "/bin/tcsh", "/bin/ksh93",
                                          "/bin/yash", "/bin/zsh", "/bin/mksh", "/bin/posh"};

inline constexpr char kFormatting[] = "Formatting page, please wait...\n";
// The trace of the preprocessor letters when the page names none.
inline constexpr char kDefaultSequence[] =
    "using default preprocessor sequence\nfound tbl(1) directive\n";

// Source pages of the fixture tree.
inline constexpr char kLsPage[] = ".TH LS 1\nls page\n";
inline constexpr char kPrintfPage[] = ".TH PRINTF 3\nprintf page\n";
inline constexpr char kMountPage[] = ".TH MOUNT 8\nmount page\n";
inline constexpr char kGzPage[] = ".TH GZ 1\ngz page\n";
inline constexpr char kTablePage[] =
    "'\\\" t\n.TH TAB 1\n.SH NAME\ntab \\- a table\n.SH TABLE\n.TS\nl l.\nleft\tright\n"
    "one\ttwo\n.TE\n";
inline constexpr char kRealPage[] =
    ".TH REAL 1 \"2024\" \"kit\" \"Kit Manual\"\n.SH NAME\nreal \\- a page formatted for real\n"
    ".SH DESCRIPTION\n.B real\nis \\fIformatted\\fP by the real formatter, with a paragraph that "
    "is long enough to be filled and adjusted across more than one output line of the page.\n"
    ".PP\nA second paragraph.\n";
inline constexpr char kHtmlPage[] = "<p>web page</p>\n";
inline constexpr char kStrayPage[] = "stray cat page\n";

// What the page-end requests (kPageEnd) give to the formatter.
inline constexpr char kPageEndLines[] = ".\\\"\n.pl \\n(nlu+10\n";

struct man_run {
  std::vector<std::string> args{};  // after "-C <configuration>"
  bool terminal = false;
  std::vector<std::string> env{};  // added to the clean environment
  std::string input{};
  std::string shell = kBash;
  bool config = true;     // pass -C with the test's configuration
  std::string program{};  // empty: build/bin/man
  std::string argv0 = "man";
  std::string cwd{};
  std::optional<kit_test::user> as_user{};
  bool reader_gone = false;  // standard output a pipe whose reader has quit
};

class ManCli : public kit_test::work_dir_test {
 protected:
  void SetUp() override {
    mkdir("bin");
    stub("fmt", "echo '[fmt]'\nexec cat");
    stub("troff", "echo '[troff]'\nexec cat \"$@\"");
    stub("tbl", "echo '[tbl]'\nexec cat \"$@\"");
    stub("pager", "echo '[pager]'\nexec cat \"$@\"");
    stub("browser", "echo '[browser]'\nexec cat \"$@\"");
    stub("htmlpager", "echo '[htmlpager]'\nexec cat \"$@\"");
    stub("failfmt", "cat >/dev/null\nexit 3");
    for (const char* name : {"apropos", "whatis"}) {
      stub(name, std::string("echo \"[") + name +
                     " $*] PAGER=${PAGER-unset}\"\ncase \"$1\" in none) exit 1;; esac");
    }

    mkdir("tree");
    for (const char* d : {"man1", "man3", "man8", "cat1", "html1"}) mkdir(std::string("tree/") + d);
    write("tree/man1/ls.1", kLsPage);
    write("tree/man1/so.1", ".so man1/ls.1\n");
    write("tree/man1/tab.1", kTablePage);
    write("tree/man1/real.1", kRealPage);
    write("tree/man1/gz.1", kGzPage);
    sh("gzip -n '" + at("tree/man1/gz.1") + "'");
    write("tree/man3/printf.3", kPrintfPage);
    write("tree/man8/mount.8", kMountPage);
    write("tree/html1/web.1.html", kHtmlPage);
    write("tree/cat1/stray.1", kStrayPage);
    mkdir("cache");
    mkdir("cache/cat1");
    configure("");
  }

  // ---- files ----
  std::string tree(const std::string& name = "") const {
    return name.empty() ? at("tree") : at("tree/" + name);
  }
  std::string cache(const std::string& name = "") const {
    return name.empty() ? at("cache") : at("cache/" + name);
  }
  std::string stub_path(const std::string& name) const { return at("bin/" + name); }
  void stub(const std::string& name, const std::string& body) {
    write("bin/" + name, "#!/bin/sh\n" + body + "\n", 0755);
  }
  // Modification time in seconds before now.
  void age(const std::string& name, int seconds) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, at(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  // The names below a directory of the test, sorted, with "/" after directories and "@" after
  // links.
  std::vector<std::string> listing(const std::string& name) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(at(name))) {
      names.push_back(e.path().filename().string() + (e.is_symlink()     ? "@"
                                                      : e.is_directory() ? "/"
                                                                         : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs a shell command line in the test's directory (fixtures and pipelines by hand).
  run_result sh(const std::string& command, const std::string& shell = kBash) {
    kit_test::command c;
    c.program = shell;
    c.argv = {shell, "-c", command};
    c.env = clean_env(shell);
    c.cwd = dir.path();
    run_result r = kit_test::run(c);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return r;
  }
  // The text of a compressed cat page.
  std::string bunzip(const std::string& name) { return sh("bzip2 -c -d '" + at(name) + "'").out; }
  void bzip(const std::string& name, const std::string& text) {
    write(name, text);
    sh("bzip2 '" + at(name) + "'");
  }

  // ---- configuration and runs ----
  // The configuration: the tree with its cat directory, no PATH-derived directories, the stub
  // commands, both compressed endings; `extra` lines follow and win for the keys they set.
  void configure(const std::string& extra) {
    write("man.conf", "MANPATH " + tree() + " " + cache() +
                          "\n"
                          "NOAUTOPATH\n"
                          "NROFF " +
                          stub_path("fmt") +
                          "\n"
                          "TROFF " +
                          stub_path("troff") +
                          "\n"
                          "TBL\n"
                          "CAT /bin/cat\n"
                          "CMP /usr/bin/cmp -s\n"
                          "COMPRESS /usr/bin/bzip2 -c\n"
                          "COMPRESS_EXT .bz2\n"
                          "DECOMPRESS /usr/bin/bzip2 -c -d\n"
                          ".gz /bin/gzip -c -d\n"
                          ".bz2 /usr/bin/bzip2 -c -d\n"
                          "PAGER " +
                          stub_path("pager") +
                          "\n"
                          "BROWSER " +
                          stub_path("browser") +
                          "\n"
                          "HTMLPAGER " +
                          stub_path("htmlpager") +
                          "\n"
                          "APROPOS " +
                          stub_path("apropos") +
                          "\n"
                          "WHATIS " +
                          stub_path("whatis") + "\n" + extra);
  }
  // The real formatter and preprocessor instead of the stubs.
  static std::string real_commands() {
    return "NROFF /usr/bin/nroff -Tutf8 -mandoc\nTBL /usr/bin/tbl\nPAGER /bin/cat\n";
  }
  std::vector<std::string> clean_env(const std::string& shell) const {
    return {"PATH=/usr/bin:/bin", "SHELL=" + shell};
  }
  kit_test::command command_for(const man_run& r) const {
    kit_test::command c;
    c.program = r.program.empty() ? kit_test::bin("man") : r.program;
    c.argv = {r.argv0};
    if (r.config) c.argv.insert(c.argv.end(), {"-C", at("man.conf")});
    c.argv.insert(c.argv.end(), r.args.begin(), r.args.end());
    c.env = clean_env(r.shell);
    c.env.insert(c.env.end(), r.env.begin(), r.env.end());
    c.stdin_data = r.input;
    c.terminal = r.terminal;
    c.cwd = r.cwd.empty() ? dir.path() : r.cwd;
    c.as_user = r.as_user;
    c.stdout_reader_gone = r.reader_gone;
    return c;
  }
  run_result man(const man_run& r) { return kit_test::run(command_for(r)); }
  // The run with its standard output read by `head -1`, which quits after the first line: the
  // first line, and standard error with "status N" of man at its end.
  run_result man_into_head(const man_run& r) {
    kit_test::command c = command_for(r);
    c.argv[0] = c.program;
    c.argv.insert(c.argv.begin(), {kSh, "-c", "(\"$0\" \"$@\"; echo \"status $?\" >&2) | head -1"});
    c.program = kSh;
    return kit_test::run(c);
  }

  // What the stub formatter gives for a source page: off a terminal the page length 11i, on a
  // terminal (and with -F) 1100i and the page-end requests.
  static std::string formatted(const std::string& page, bool long_page) {
    return long_page ? "[fmt]\n.pl 1100i\n" + page + kPageEndLines : "[fmt]\n.pl 11i\n" + page;
  }
  // The formatting pipeline of a page with the stub configuration: its first stage reads the
  // page as its standard input, so no page name stands in it.
  std::string pipeline(bool long_page, const std::string& start = "/bin/cat") const {
    return std::string("(echo \".pl ") + (long_page ? "1100i" : "11i") + "\"; " + start +
           (long_page ? kPageEnd : "") + ") | " + stub_path("fmt");
  }

  // The debug trace that every -d run with the test's configuration begins with.
  std::string trace_start(const std::string& pager = "") const {
    return "Reading config file " + at("man.conf") + "\nfound man directory " + tree() +
           "\ncorresponding catdir is " + cache() + "\n\nusing " +
           (pager.empty() ? stub_path("pager") : pager) + " as pager\n\nusing " +
           stub_path("browser") + " as browser\n\nusing " + stub_path("htmlpager") +
           " to dump HTML pages as text";
  }
  // The trace of building the directory list from the configuration.
  std::string trace_manpath() const {
    return "\npath directory /usr/bin \npath directory /bin \nadding mandatory man "
           "directories\n\nadding " +
           tree() + " to manpath\n";
  }
};

}  // namespace man_test

// proxyenv end to end: the exact line for each combination of settings in the two roots, and
// what a POSIX shell exports (and runs) when it evaluates that line.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/runner.h"

namespace {

using kit_test::command;
using kit_test::run_result;

// Reads a named store from the directory given by PROXYENV_FIXTURES, so a case names its stored
// settings by file name instead of spelling them out.
std::string fixture(const std::string& name) {
  return kit_test::read_file(std::string(PROXYENV_FIXTURES) + "/" + name);
}

// The value line that puts a root's settings in force; proxy_enabled accepts any nonzero 4-byte
// REG_DWORD, and a later case checks that 2 works as well as 1.
const std::string kEnable = "\"ProxyEnable\"=dword:00000001";

// A store holding only the proxy settings key, with the given value lines.
std::string settings(const std::vector<std::string>& values) {
  // The section line doubles each backslash, as the store's text form escapes them; every value in
  // `values` lands under this one key, so a store built here holds nothing else.
  std::string text =
      "WINE REGISTRY Version 2\n"
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Internet Settings] 1797146159\n";
  for (const std::string& v : values) text += v + "\n";
  return text;
}

// Text as a hex(1) value: UTF-16LE without a terminator.
std::string hex1(const std::string& name, const std::string& text) {
  // hex(1) writes a REG_SZ value as raw bytes, which lets a test store one with no terminator.
  // Each byte becomes one UTF-16 code unit with a zero high byte, which matches the text only for
  // ASCII; the callers pass only 's' and 'l'.
  std::string line = "\"" + name + "\"=hex(1):";
  const char* digits = "0123456789abcdef";
  for (unsigned char c : text) {
    // line.back() is ':' only before the first byte, so "p:" gives "hex(1):70,00,3a,00" with no
    // leading comma.
    line += std::string(line.back() == ':' ? "" : ",") + digits[c >> 4] + digits[c & 15] + ",00";
  }
  return line;
}

// The line for a plain server and list, in the program's own formats.
std::string line_for(const std::string& server, const std::optional<std::string>& list = {}) {
  // Mirrors write_server_part's unquoted branch, which is taken only when is_plain holds, so
  // callers pass plain servers only; the list is always single-quoted, as in write_no_proxy_part.
  std::string line = "export http_proxy=http://" + server + "/ ; export ftp_proxy=http://" +
                     server + "/ ; export https_proxy=http://" + server + "/";
  // Without a list the line ends after https_proxy, with no trailing separator.
  if (list) line += " ; export no_proxy='" + *list + "'";
  return line;
}

// Counts entries other than "." and "..", so a file created by anything the line ran shows up. A
// directory that cannot be opened counts as not empty, so the check fails rather than passes.
bool dir_is_empty(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  int entries = 0;
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++entries;
  }
  closedir(d);
  return entries == 0;
}

// Evaluates `line` with /bin/sh in an empty directory; checks that it succeeds, exports exactly
// the expected proxy variables and leaves the directory empty (nothing else ran).
void expect_exports(const std::string& line, const std::optional<std::string>& server,
                    const std::optional<std::string>& list, const std::string& what) {
  // A fresh working directory for the shell: a "touch pwned" that escaped its quotes would leave a
  // file here.
  kit_test::temp_dir cwd;
  // eval runs the line as eval "$(proxyenv)" would, and exec env then prints the resulting
  // environment; && keeps env from running when the line fails. Passing the line in LINE keeps it
  // out of the -c text, so the test adds no quoting of its own.
  run_result r = kit_test::run({.program = "/bin/sh",
                                .argv = {"sh", "-c", "eval \"$LINE\" && exec env"},
                                .env = {"LINE=" + line},
                                .cwd = cwd.path()});
  // ASSERT stops here, since the exports below mean nothing if the shell failed.
  ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
  EXPECT_EQ(r.err, "") << what;
  std::map<std::string, std::string> exported;
  std::istringstream in(r.out);
  // Each env line is split at its first '=', so a value that itself holds '=' (as in the
  // plain-character case) stays whole.
  for (std::string entry; std::getline(in, entry);) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos) exported[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const char* name : {"http_proxy", "ftp_proxy", "https_proxy"}) {
    const auto it = exported.find(name);
    if (server) {
      EXPECT_TRUE(it != exported.end() && it->second == "http://" + *server + "/")
          << what << ": " << name;
    } else {
      EXPECT_TRUE(it == exported.end()) << what << ": " << name;
    }
  }
  const auto it = exported.find("no_proxy");
  // The list comes back with the shell's quoting removed, so a list written as pieces joined by
  // '\'' must equal the stored text exactly.
  if (list) {
    EXPECT_TRUE(it != exported.end() && it->second == *list) << what << ": no_proxy";
  } else {
    EXPECT_TRUE(it == exported.end()) << what << ": no_proxy";
  }
  // A file left behind means some part of a value ran as a command instead of being exported.
  EXPECT_TRUE(dir_is_empty(cwd.path())) << what << ": the line ran something";
}

// One run of proxyenv: the two store files, the exact line it must write, and what evaluating that
// line must export.
struct Case {
  std::string what;
  std::string user;                   // user.reg; empty: no such file
  std::string machine;                // system.reg; empty: no such file
  std::string line;                   // standard output without its newline
  std::optional<std::string> server;  // exported as http://SERVER/ in all three variables
  std::optional<std::string> list;    // exported as no_proxy
};

// Runs proxyenv on the case's prefix and checks its line, then what the line exports.
void check(const Case& c) {
  // An empty text leaves that file out, so a missing store is tested by its absence, not by an
  // empty file.
  kit_test::temp_dir prefix;
  if (!c.user.empty()) kit_test::write_file(prefix / "user.reg", c.user);
  if (!c.machine.empty()) kit_test::write_file(prefix / "system.reg", c.machine);
  kit_test::temp_dir cwd;
  run_result r = kit_test::run({.program = kit_test::bin("proxyenv"),
                                .argv = {"proxyenv"},
                                .env = {"WINEPREFIX=" + prefix.path()},
                                .cwd = cwd.path()});
  EXPECT_EQ(r.out, c.line + "\n") << c.what;
  EXPECT_EQ(r.err, "") << c.what;
  EXPECT_EQ(r.status, 0) << c.what;
  // proxyenv itself must create nothing in its working directory.
  EXPECT_TRUE(dir_is_empty(cwd.path())) << c.what;
  // The expected line is then evaluated too, so a line that matches but quotes wrongly still
  // fails.
  expect_exports(c.line, c.server, c.list, c.what);
}

// The servers use only characters is_plain accepts, so line_for's unquoted form is what proxyenv
// writes for them. The lists hold '*' and ';', which the single quotes around no_proxy keep
// literal.
const std::string kUserServer = "userproxy.example.com:8080";
const std::string kUserList = "*.corp.example;intranet";
const std::string kMachineServer = "machineproxy:3128";
const std::string kMachineList = "10.*;*.internal.example";

TEST(ProxyenvCliTest, LineForEachCombinationOfRoots) {
  // The cases follow main: when the user root gives a server, both server and list come from it.
  // Otherwise both come from the machine, so a user list never outlives that fallback, and a list
  // with no server writes an empty line.
  const Case cases[] = {
      {"user server and list", fixture("user-server-list.reg"), fixture("machine-server-list.reg"),
       line_for(kUserServer, kUserList), kUserServer, kUserList},
      {"user server without list: the machine is not read", fixture("user-server.reg"),
       fixture("machine-server-list.reg"), line_for(kUserServer), kUserServer, std::nullopt},
      {"machine server and list replace the user's list", fixture("user-list.reg"),
       fixture("machine-server-list.reg"), line_for(kMachineServer, kMachineList), kMachineServer,
       kMachineList},
      {"machine server without list drops the user's list", fixture("user-list.reg"),
       fixture("machine-server.reg"), line_for(kMachineServer), kMachineServer, std::nullopt},
      {"user list only, nothing from the machine", fixture("user-list.reg"), "", "", std::nullopt,
       std::nullopt},
      {"a list without any server gives no command", fixture("user-list.reg"),
       fixture("machine-list.reg"), "", std::nullopt, std::nullopt},
      {"no store at all", "", "", "", std::nullopt, std::nullopt},
      {"machine settings not in force", fixture("user-list.reg"),
       settings({"\"ProxyEnable\"=dword:00000000", "\"ProxyServer\"=\"m:1\"",
                 "\"ProxyOverride\"=\"m.example\""}),
       "", std::nullopt, std::nullopt},
      {"user store only", fixture("user-server-list.reg"), "", line_for(kUserServer, kUserList),
       kUserServer, kUserList},
  };
  for (const Case& c : cases) check(c);
}

TEST(ProxyenvCliTest, ValuesThatCountAsNotSet) {
  // Every fallback case expects exactly the machine's server and list, which shows the user's bad
  // value was dropped and nothing else of the user's root was kept.
  const std::string machine = fixture("machine-server-list.reg");
  const std::string machine_line = line_for(kMachineServer, kMachineList);
  auto falls_back = [&](const std::string& what, const std::string& user) {
    return Case{what, user, machine, machine_line, kMachineServer, kMachineList};
  };
  // kServerSize is 512: a 512-character value plus its terminator needs 513 bytes and counts as
  // not set. Stored unterminated, 512 bytes fill the buffer with no zero and are rejected, while
  // 511 bytes leave the zeroed last byte as a terminator and are kept. The list works the same way
  // at 2048.
  const std::string long_server(512, 's');
  const std::string longest_server(511, 's');
  const std::string longest_list(2047, 'l');
  // Expandable values count as not set because read_text takes only REG_SZ. When that value is the
  // server, the fallback replaces the user's list as well.
  const Case cases[] = {
      falls_back("ProxyEnable 0", fixture("user-disabled.reg")),
      falls_back("ProxyEnable a string", fixture("user-enable-string.reg")),
      falls_back("ProxyEnable of 2 bytes", fixture("user-enable-short.reg")),
      falls_back("no ProxyEnable", fixture("user-no-enable.reg")),
      falls_back("no settings key", fixture("user-no-key.reg")),
      falls_back("bad header", fixture("user-bad-header.reg")),
      falls_back("no user.reg", ""),
      falls_back("ProxyServer 512 characters",
                 settings({kEnable, "\"ProxyServer\"=\"" + long_server + "\""})),
      falls_back("ProxyServer filling 512 bytes unterminated",
                 settings({kEnable, hex1("ProxyServer", long_server)})),
      falls_back("ProxyServer as a number", settings({kEnable, "\"ProxyServer\"=dword:00000001"})),
      {"ProxyServer expandable: the machine's server, without the user's list",
       fixture("user-server-expand.reg"), fixture("machine-server.reg"), line_for(kMachineServer),
       kMachineServer, std::nullopt},
      {"ProxyOverride expandable", fixture("user-list-expand.reg"), machine, line_for(kUserServer),
       kUserServer, std::nullopt},
      {"ProxyServer of 511 characters",
       settings({kEnable, "\"ProxyServer\"=\"" + longest_server + "\""}), "",
       line_for(longest_server), longest_server, std::nullopt},
      {"ProxyServer unterminated, 511 bytes",
       settings({kEnable, hex1("ProxyServer", longest_server)}), "", line_for(longest_server),
       longest_server, std::nullopt},
      {"ProxyServer unterminated and short", fixture("user-server-unterminated.reg"), "",
       line_for("p:8"), "p:8", std::nullopt},
      {"ProxyEnable 2 is in force",
       settings({"\"ProxyEnable\"=dword:00000002", "\"ProxyServer\"=\"p:1\""}), "", line_for("p:1"),
       "p:1", std::nullopt},
      {"ProxyOverride of 2047 characters",
       settings({kEnable, "\"ProxyServer\"=\"p:1\"", "\"ProxyOverride\"=\"" + longest_list + "\""}),
       "", line_for("p:1", longest_list), "p:1", longest_list},
      {"ProxyOverride of 2048 characters",
       settings(
           {kEnable, "\"ProxyServer\"=\"p:1\"", "\"ProxyOverride\"=\"" + longest_list + "l\""}),
       "", line_for("p:1"), "p:1", std::nullopt},
      {"ProxyOverride filling 2048 bytes unterminated",
       settings({kEnable, "\"ProxyServer\"=\"p:1\"", hex1("ProxyOverride", longest_list + "l")}),
       "", line_for("p:1"), "p:1", std::nullopt},
  };
  for (const Case& c : cases) check(c);
}

TEST(ProxyenvCliTest, LocalIsReplacedByTheLocalHosts) {
  // The same text proxyenv writes in place of "<local>".
  const std::string hosts = "localhost;127.0.0.1";
  // 2040 + 7 = 2047 characters, one under kOverrideSize. The 19-character hosts make it 2059 plus
  // a terminator, which fills exactly the 12 bytes of kLocalGrowth beyond 2048.
  const std::string near_full(2040, 'l');  // with "<local>": the longest list that is read
  // The expected lists follow the strcpy over the first "<local>": everything from there on is
  // replaced, so "b.example" and a second "<local>" disappear. The match is case-sensitive, so
  // "<LOCAL>" stays.
  const struct {
    std::string stored, written;
  } lists[] = {
      {"<local>", hosts},
      {"a.example;<local>", "a.example;" + hosts},
      {"a.example;<local>;b.example", "a.example;" + hosts},
      {"<local>;x.example;<local>", hosts},
      {"<LOCAL>;x.example", "<LOCAL>;x.example"},
      {near_full + "<local>", near_full + hosts},
  };
  for (const auto& l : lists) {
    const std::string list_line = "\"ProxyOverride\"=\"" + l.stored + "\"";
    // substr keeps the case name short for the near-full list.
    check({"user list " + l.stored.substr(0, 40),
           settings({kEnable, "\"ProxyServer\"=\"p:1\"", list_line}), "",
           line_for("p:1", l.written), "p:1", l.written});
  }
  // The machine's list gets the same replacement; the user's list-only root is dropped by the
  // fallback.
  check({"machine list with <local>", fixture("user-list.reg"),
         settings({kEnable, "\"ProxyServer\"=\"m:2\"", "\"ProxyOverride\"=\"m.example;<local>\""}),
         line_for("m:2", "m.example;" + hosts), "m:2", "m.example;" + hosts});
}

// Registry values are anyone's input: whatever they hold, the line only exports them.
TEST(ProxyenvCliTest, HostileValuesChangeNothingTheLineDoes) {
  // A user store with the settings in force; an empty list leaves ProxyOverride out.
  auto user = [](const std::string& server, const std::string& list = "") {
    std::vector<std::string> values = {kEnable, "\"ProxyServer\"=\"" + server + "\""};
    if (!list.empty()) values.push_back("\"ProxyOverride\"=\"" + list + "\"");
    return settings(values);
  };
  // What write_server_part writes for a server that is not plain: the whole URL in single quotes.
  // The caller passes the body with its apostrophes already escaped.
  auto quoted = [](const std::string& body) {
    return "export http_proxy='http://" + body + "/' ; export ftp_proxy='http://" + body +
           "/' ; export https_proxy='http://" + body + "/'";
  };
  // 511 apostrophes are the longest server read. Each is written as the four characters '\'',
  // giving 2044 characters per variable.
  const std::string apostrophes(511, '\'');
  std::string apostrophes_quoted;
  for (std::size_t i = 0; i < apostrophes.size(); ++i) apostrophes_quoted += "'\\''";
  // Values with any shell-special or non-ASCII character take the quoted branch, which leaves the
  // shell nothing to expand. Escapes such as \n, \t and \x7f are in the store's text form, so the
  // value read holds the control character itself. Such a value is emptied: a bad server falls
  // back to the machine, and a bad list drops only the list.
  const Case cases[] = {
      {"command substitution", user("$(touch pwned)"), "", quoted("$(touch pwned)"),
       "$(touch pwned)", std::nullopt},
      {"backquotes and blanks", user("`touch pwned` x"), "", quoted("`touch pwned` x"),
       "`touch pwned` x", std::nullopt},
      {"separator", user("p:1 ; touch pwned"), "", quoted("p:1 ; touch pwned"), "p:1 ; touch pwned",
       std::nullopt},
      {"apostrophes", user("a';touch pwned;'b"), "", quoted("a'\\'';touch pwned;'\\''b"),
       "a';touch pwned;'b", std::nullopt},
      {"redirection, glob, backslash, double quote", user("p>pwned*\\\\\\\"|&"), "",
       quoted("p>pwned*\\\"|&"), "p>pwned*\\\"|&", std::nullopt},
      {"variable and tilde", user("~$HOME"), "", quoted("~$HOME"), "~$HOME", std::nullopt},
      {"non-ASCII", user("pr\\xf8xy:1"), "", quoted("pr\xc3\xb8xy:1"), "pr\xc3\xb8xy:1",
       std::nullopt},
      {"every plain character stays unquoted", user("u-1_2:p%40ss+,=@h.example/x:80"), "",
       line_for("u-1_2:p%40ss+,=@h.example/x:80"), "u-1_2:p%40ss+,=@h.example/x:80", std::nullopt},
      {"511 apostrophes", user(apostrophes), "", quoted(apostrophes_quoted), apostrophes,
       std::nullopt},
      {"list closing its quotes", user("p:1", "'; touch pwned; '"), "",
       line_for("p:1", "'\\''; touch pwned; '\\''"), "p:1", "'; touch pwned; '"},
      {"list with a substitution", user("p:1", "$(touch pwned)"), "",
       line_for("p:1", "$(touch pwned)"), "p:1", "$(touch pwned)"},
      {"newline in the server", user("p:1\\ntouch pwned"), "", "", std::nullopt, std::nullopt},
      {"tab in the server", user("p:1\\t"), "", "", std::nullopt, std::nullopt},
      {"DEL in the server", user("p:1\\x7f"), "", "", std::nullopt, std::nullopt},
      {"escape in the server", user("p:1\\e[2J"), "", "", std::nullopt, std::nullopt},
      {"control character: the machine's settings", user("p:1\\r"),
       fixture("machine-server-list.reg"), line_for(kMachineServer, kMachineList), kMachineServer,
       kMachineList},
      {"newline in the list", user("p:1", "a\\ntouch pwned"), "", line_for("p:1"), "p:1",
       std::nullopt},
      {"carriage return in the list", user("p:1", "<local>\\r"), "", line_for("p:1"), "p:1",
       std::nullopt},
  };
  for (const Case& c : cases) check(c);
}

// server_a and server_b tell which store was read: WINEPREFIX's when it is set and non-empty, else
// the one under HOME/.wine. With neither set, or a prefix without user.reg, the line is empty.
TEST(ProxyenvCliTest, PrefixFromWineprefixElseHome) {
  const std::string server_a = "a.example:1", server_b = "b.example:2";
  kit_test::temp_dir prefix, home;
  kit_test::write_file(prefix / "user.reg",
                       settings({kEnable, "\"ProxyServer\"=\"" + server_a + "\""}));
  // The .wine directory must exist before user.reg can be written into it.
  mkdir((home / ".wine").c_str(), 0755);
  kit_test::write_file(home / ".wine/user.reg",
                       settings({kEnable, "\"ProxyServer\"=\"" + server_b + "\""}));
  const struct {
    const char* what;
    std::vector<std::string> env;
    std::string line;
  } cases[] = {
      {"WINEPREFIX", {"WINEPREFIX=" + prefix.path()}, line_for(server_a)},
      {"WINEPREFIX before HOME",
       {"HOME=" + home.path(), "WINEPREFIX=" + prefix.path()},
       line_for(server_a)},
      {"HOME/.wine", {"HOME=" + home.path()}, line_for(server_b)},
      {"empty WINEPREFIX", {"WINEPREFIX=", "HOME=" + home.path()}, line_for(server_b)},
      {"neither", {}, ""},
      {"a prefix without files", {"WINEPREFIX=" + home.path()}, ""},
  };
  for (const auto& c : cases) {
    // Only the environment varies here; argv and the working directory are left to run's defaults.
    run_result r = kit_test::run({.program = kit_test::bin("proxyenv"), .env = c.env});
    EXPECT_EQ(r.out, c.line + "\n") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
  }
}

// What stands at user.reg in place of a readable file of text.
enum class Entry { fifo, endless_device, directory, unreadable_file };

// Runs proxyenv with such a user.reg beside the machine's settings: the user's store counts as
// missing, so the machine's line is written, and nothing waits on the entry.
void expect_machine_line_beside(Entry entry, std::optional<kit_test::user> as_user,
                                const std::string& what) {
  // The machine's store is readable and in force, so its line shows the user's entry was passed
  // over, not read.
  kit_test::temp_dir prefix;
  kit_test::write_file(prefix / "system.reg", fixture("machine-server-list.reg"));
  const std::string user_reg = prefix / "user.reg";
  switch (entry) {
    case Entry::fifo:
      // Opening a FIFO for reading blocks until a writer appears; the 10 s timeout in the run
      // turns such a wait into a failure.
      mkfifo(user_reg.c_str(), 0666);
      break;
    case Entry::endless_device:
      // /dev/zero never ends, so a reader that read to the end would never finish.
      symlink("/dev/zero", user_reg.c_str());
      break;
    case Entry::directory:
      mkdir(user_reg.c_str(), 0755);
      break;
    case Entry::unreadable_file:
      // The file holds a full user server and list, so a read that got through would give the
      // user's line instead of the machine's.
      kit_test::write_file(user_reg, fixture("user-server-list.reg"), 0);
      break;
  }
  if (as_user) prefix.give_to(*as_user);
  run_result r = kit_test::run({.program = kit_test::bin("proxyenv"),
                                .env = {"WINEPREFIX=" + prefix.path()},
                                .cwd = prefix.path(),
                                .as_user = as_user,
                                .timeout_ms = 10000});
  // A timeout means proxyenv waited on the entry.
  EXPECT_FALSE(r.timed_out) << what;
  EXPECT_EQ(r.out, line_for(kMachineServer, kMachineList) + "\n") << what;
  EXPECT_EQ(r.err, "") << what;
  EXPECT_EQ(r.status, 0) << what;
}

TEST(ProxyenvCliTest, UserStoreThatIsNoFileCountsAsMissing) {
  const struct {
    const char* what;
    Entry entry;
  } cases[] = {
      {"FIFO without writer", Entry::fifo},
      {"link to an endless device", Entry::endless_device},
      {"directory", Entry::directory},
  };
  for (const auto& c : cases) expect_machine_line_beside(c.entry, std::nullopt, c.what);
}

TEST(ProxyenvCliTest, UnreadableUserStoreCountsAsMissingNeedsRoot) {
  // Running as another user needs root; without it the case is skipped, not failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  expect_machine_line_beside(Entry::unreadable_file, kit_test::unprivileged_user(),
                             "user.reg its user may not read");
}

// A key nested very deep elsewhere in the store (a section line of 200 kB) costs no more than
// its own length: the user's line comes at once.
TEST(ProxyenvCliTest, DeepKeyInTheStoreIsReadQuickly) {
  // "\\\\k" is three characters, so 65000 of them after "[Software" make a section line of 195009
  // characters.
  std::string deep = "[Software";
  for (int i = 0; i < 65000; ++i) deep += "\\\\k";
  kit_test::temp_dir prefix;
  // The deep key comes after the settings in the same file, with one value of its own.
  kit_test::write_file(prefix / "user.reg",
                       fixture("user-server-list.reg") + deep + "] 1797146159\n\"V\"=\"x\"\n");
  run_result r = kit_test::run({.program = kit_test::bin("proxyenv"),
                                .env = {"WINEPREFIX=" + prefix.path()},
                                .timeout_ms = 10000});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, line_for(kUserServer, kUserList) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Options, operands and the proxy variables already in the environment change nothing.
TEST(ProxyenvCliTest, ArgumentsAndEnvironmentAreNotRead) {
  kit_test::temp_dir prefix;
  kit_test::write_file(prefix / "user.reg", fixture("user-server-list.reg"));
  // "other-name" as argv[0] shows the program name changes nothing either.
  const std::vector<std::string> argvs[] = {
      {"proxyenv", "--help"}, {"proxyenv", "-x", "--", "operand"}, {"other-name"}};
  for (const auto& argv : argvs) {
    run_result r = kit_test::run({.program = kit_test::bin("proxyenv"),
                                  .argv = argv,
                                  .env = {"WINEPREFIX=" + prefix.path(), "http_proxy=http://env:1/",
                                          "no_proxy=env", "POSIXLY_CORRECT=1"}});
    EXPECT_EQ(r.out, line_for(kUserServer, kUserList) + "\n") << argv.back();
    EXPECT_EQ(r.err, "") << argv.back();
    EXPECT_EQ(r.status, 0) << argv.back();
  }
}

// main returns -1, which the parent sees as exit status 255.
TEST(ProxyenvCliTest, FailedWriteOfTheLineExits255) {
  kit_test::temp_dir prefix;
  kit_test::write_file(prefix / "user.reg", fixture("user-server-list.reg"));
  // Three variables of 2044 escaped characters each make a line of more than 6000 bytes, so writes
  // fail while printf flushes, before the newline is reached.
  kit_test::temp_dir long_prefix;  // a line longer than the output buffer
  kit_test::write_file(long_prefix / "user.reg",
                       settings({kEnable, "\"ProxyServer\"=\"" + std::string(511, '\'') + "\""}));
  // With no store the line is only a newline, and even that must fail on /dev/full.
  kit_test::temp_dir empty_prefix;
  const struct {
    const char* what;
    std::string prefix;
    bool close_stdout;
  } cases[] = {
      {"full device", prefix.path(), false},
      {"full device, long line", long_prefix.path(), false},
      {"full device, empty line", empty_prefix.path(), false},
      {"closed standard output", prefix.path(), true},
  };
  for (const auto& c : cases) {
    command run{.program = kit_test::bin("proxyenv"), .env = {"WINEPREFIX=" + c.prefix}};
    if (c.close_stdout) {
      run.close_stdout = true;
    } else {
      // Every write to /dev/full fails with ENOSPC.
      run.stdout_file = "/dev/full";
    }
    run_result r = kit_test::run(run);
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

// main ignores SIGPIPE, so a write to a pipe with no reader fails instead of killing the process,
// and it ends with status 255 rather than by a signal.
TEST(ProxyenvCliTest, ReaderGoneExits255) {
  kit_test::temp_dir prefix;
  kit_test::write_file(prefix / "user.reg", fixture("user-server-list.reg"));
  command run{.program = kit_test::bin("proxyenv"), .env = {"WINEPREFIX=" + prefix.path()}};
  run.stdout_reader_gone = true;
  run_result r = kit_test::run(run);
  EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
}

}  // namespace

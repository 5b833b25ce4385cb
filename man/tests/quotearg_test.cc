#include "src/win32/quotearg.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Splits a command line back into arguments by the Windows runtime's rules: 2n backslashes and
// a double quote give n backslashes and open or close quoting; 2n+1 backslashes and a double
// quote give n backslashes and a literal double quote; other backslashes are literal.
std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

std::vector<char*> vector_of(std::vector<std::string>& strings) {
  std::vector<char*> v;
  for (std::string& s : strings) v.push_back(s.data());
  v.push_back(nullptr);
  return v;
}

TEST(QuotedArgv, EachArgumentAsItMustBeWritten) {
  struct Case {
    std::string arg;
    std::string expected;  // empty: passed unchanged, the same string
  } cases[] = {
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b c", "\"a\\b c\""},
      {"x y\\", "\"x y\\\\\""},
      {"", "\"\""},
      {"-c", ""},
      {"C:\\dir\\file", ""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"line\nnext", "\"line\nnext\""},
      {"v\vf\fr\r", "\"v\vf\fr\r\""},
      {"trail\\\\ x\\\\", "\"trail\\\\ x\\\\\\\\\""},
      {"caf\xc3\xa9\xa0", ""},  // bytes of 128 and above are no white space
  };
  for (Case& c : cases) {
    std::vector<std::string> strings{c.arg};
    std::vector<char*> argv = vector_of(strings);
    char** quoted = get_quoted_argv(argv.data());
    ASSERT_NE(quoted, nullptr) << c.arg;
    if (c.expected.empty()) {
      EXPECT_EQ(quoted[0], argv[0]) << c.arg;
    } else {
      EXPECT_NE(quoted[0], argv[0]) << c.arg;
      EXPECT_EQ(std::string(quoted[0]), c.expected) << c.arg;
    }
    EXPECT_EQ(quoted[1], nullptr);
    purge_quoted_argv(quoted);
  }
}

TEST(QuotedArgv, AWholeVectorSplitsBackIntoTheSameStrings) {
  std::vector<std::string> strings{"sh",     "-c",       "(cd /usr/man && nroff -man x | less)",
                                   "",       "\"",       "\\",
                                   "\\\\\"", "a \\\" b", "x\\",
                                   "\t",     "end\\\\",  "plain"};
  std::vector<char*> argv = vector_of(strings);
  char** quoted = get_quoted_argv(argv.data());
  ASSERT_NE(quoted, nullptr);
  std::string line;
  size_t n = 0;
  for (; quoted[n] != nullptr; ++n) {
    if (n > 0) line += ' ';
    line += quoted[n];
    // Strings left as they were are the caller's own; only copies begin with a double quote.
    if (quoted[n][0] != '"') {
      EXPECT_EQ(quoted[n], argv[n]);
    }
  }
  EXPECT_EQ(n, strings.size());
  EXPECT_EQ(split_command_line(line), strings);
  purge_quoted_argv(quoted);
}

TEST(QuotedArgv, NoVectorOrAnEmptyOneGivesNull) {
  EXPECT_EQ(get_quoted_argv(nullptr), nullptr);
  char* empty[] = {nullptr};
  EXPECT_EQ(get_quoted_argv(empty), nullptr);
  purge_quoted_argv(nullptr);  // ignored
}

}  // namespace

/*
 * Tests the numbered message table and the three ways it is printed. getmsg returns a text by
 * number and ends the run with status 1 for any number outside 1 to kMessageCount - 1. gripe
 * formats a text onto standard error. fatal does the same after the program name, then exits with
 * status 1. The Gripes fixture sets the program name before each test. It also provides a
 * temporary directory into which standard error is redirected, fully buffered, so each test reads
 * exactly what arrived.
 */
#include "src/gripes.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <string>

#include "src/msg.h"
#include "src/settings.h"
#include "test_support.h"
#include "testing/runner.h"

namespace {

using man_test::buffering;
using man_test::exactly;
using man_test::stream_to_file;

// The name fatal puts before each message, as in "man: incompatible options".
char kProgramName[] = "man";

class Gripes : public ::testing::Test {
 protected:
  // Reset before every test, because the fatal tests switch the name to "manpath" in this process.
  void SetUp() override { settings::progname = kProgramName; }
  kit_test::temp_dir dir_;
};
using GripesDeathTest = Gripes;

// Slot 0 is an empty placeholder; real texts run from 1. The four texts without a final newline
// are continued by a later gripe: 61 ends in a tab and 62 follows on the same line.
TEST(MessageTable, EveryNumberHasAText_NewlineEndsAllButFour) {
  EXPECT_STREQ(msg[0], "");
  const int open_ended[] = {13, 53, 61, 62};
  for (int n = 1; n < kMessageCount; ++n) {
    ASSERT_NE(msg[n], nullptr) << n;
    const std::string text = msg[n];
    ASSERT_FALSE(text.empty()) << n;
    const bool ends_in_newline = text.back() == '\n';
    const bool listed =
        std::find(std::begin(open_ended), std::end(open_ended), n) != std::end(open_ended);
    EXPECT_EQ(ends_in_newline, !listed) << n << ": " << text;
    // No prefix of its own: the program name comes from fatal.
    EXPECT_NE(text.rfind("man:", 0), 0u) << n;
  }
}

// Callers pass arguments that match these conversions, so a changed specifier breaks them: 16
// takes an int for %d, 43 a mode for %o.
TEST(MessageTable, TextsThatOtherPartsCiteByNumber) {
  struct Case {
    int n;
    const char* text;
  } cases[] = {
      {1, "unable to make sense of the file %s\n"},
      {10, "No manual entry for %s\n"},
      {14,
       "Error executing formatting or display command.\nSystem command %s exited with status "
       "%d.\n"},
      {16, "Out of memory - can't malloc %d bytes\n"},
      {43, "changed mode of %s to %o\n"},
      {60, "\nnot executing command:\n  %s\n"},
      {61, "usage: %s [-adfhktwW] [section] [-M path] [-P pager] [-S list]\n\t"},
      {62, "[-m system] "},
      {63, "[-p string] name ...\n\n"},
      {75, "Man page %s is identical to %s\n"},
      {80, "manfile_from_sec_and_dir(dir=%s, sec=%s, name=%s, flags=0x%0x)\n"},
      {84,
       "glob_for_file_ext_glob(dir=%s, sec=%s, name=%s, ext=%s, hpx=%s, glob=%d, "
       "type=0x%0x);\n"},
      {85, "glob_for_file_ext_glob will expand %s\n"},
      {86,
       "Error executing formatting or display command.\nSystem command %s was not run whole: the "
       "shell ended with status %d before every stage had ended.\n"},
  };
  for (const Case& c : cases) EXPECT_STREQ(getmsg(c.n), c.text) << c.n;
}

// Exactly three backquotes, each closed by an apostrophe, in the three option lines checked.
TEST(MessageTable, UsageLinesKeepTheirQuotesAndTheDLine) {
  const std::string help66 = getmsg(66);
  EXPECT_EQ(std::count(help66.begin(), help66.end(), '`'), 3);
  EXPECT_NE(help66.find("use `file' as configuration file\n"), std::string::npos);
  EXPECT_NE(help66.find("set search path for manual pages to `path'\n"), std::string::npos);
  EXPECT_NE(help66.find("use program `pager' to display pages\n"), std::string::npos);
  EXPECT_NE(std::string(getmsg(64)).find("  D : as for -d, but also display the pages\n"),
            std::string::npos);
}

TEST(GetmsgDeathTest, NumberOutsideTheTableEndsTheRun) {
  // 0 and kMessageCount lie just outside the valid range on either side, and the extremes test for
  // overflow.
  const int numbers[] = {0, kMessageCount, -1, INT_MIN, INT_MAX};
  for (int n : numbers) {
    EXPECT_EXIT(getmsg(n), ::testing::ExitedWithCode(1),
                exactly("man: internal error - cannot find message " + std::to_string(n) + "\n"))
        << n;
  }
}

// Texts are formatted with the arguments as given. Null fills unused slots, as for 58, which has
// no conversions.
TEST_F(Gripes, GripeFormatsTheMessageAsItStands) {
  struct Case {
    int n;
    const char* a;
    const char* b;
    const char* expected;
  } cases[] = {
      {13, "htmltext -dump", nullptr, "\nusing htmltext -dump to dump HTML pages as text"},
      {15, "man", "1.6g", "man, version 1.6g\n\n"},
      {60, "/unsafe/", nullptr, "\nnot executing command:\n  /unsafe/\n"},
      {9, "ls", "8", "No entry for ls in section 8 of the manual\n"},
      {58, nullptr, nullptr, "\nadding mandatory man directories\n\n"},
  };
  for (const Case& c : cases) {
    stream_to_file err(2, dir_ / "err", buffering::full);
    gripe(c.n, c.a, c.b);
    EXPECT_EQ(err.arrived(), c.expected) << c.n;
  }
}

// Integer arguments go through the same formatter. 0444 printed with %o gives "444", and 0x2a
// printed with %0x gives "2a".
TEST_F(Gripes, GripeNumbersAndOctal) {
  stream_to_file err(2, dir_ / "err", buffering::full);
  gripe(14, "exit 2", 2);
  gripe(43, "/c/ls.1.bz2", 0444);
  gripe(81, "/m", "1", "ls", 0x2a);
  EXPECT_EQ(err.arrived(),
            "Error executing formatting or display command.\n"
            "System command exit 2 exited with status 2.\n"
            "changed mode of /c/ls.1.bz2 to 444\n"
            "glob_for_file(dir=/m, sec=1, name=ls, type=0x2a, ...)\n");
}

// The file is fully buffered, so seeing the text without a flush shows that gripe pushes its
// output out itself.
TEST_F(Gripes, GripeIsVisibleAtOnceOnABufferedFile) {
  stream_to_file err(2, dir_ / "err", buffering::full);
  gripe(8);
  // Nothing flushed by the test: the message must already be in the file.
  EXPECT_EQ(err.arrived(), "What manual page do you want?\n");
}

// The prefix is read from settings::progname at call time. The second call, after the switch,
// prints "manpath:".
TEST_F(GripesDeathTest, FatalWritesTheProgramNameAndEnds) {
  EXPECT_EXIT(fatal(4, "-w", "-k"), ::testing::ExitedWithCode(1),
              exactly("man: incompatible options -w and -k\n"));
  static char other_name[] = "manpath";
  settings::progname = other_name;
  EXPECT_EXIT(fatal(16, 12), ::testing::ExitedWithCode(1),
              exactly("manpath: Out of memory - can't malloc 12 bytes\n"));
}

// fatal writes its prefix before the lookup fails. getmsg then adds its own message with a fixed
// "man: ", giving two prefixes.
TEST_F(GripesDeathTest, FatalWithAnInvalidNumberWritesThePrefixFirst) {
  EXPECT_EXIT(fatal(kMessageCount), ::testing::ExitedWithCode(1),
              exactly("man: man: internal error - cannot find message " +
                      std::to_string(kMessageCount) + "\n"));
  static char other_name[] = "manpath";
  settings::progname = other_name;
  // The internal-error line keeps its fixed "man: ".
  EXPECT_EXIT(fatal(0), ::testing::ExitedWithCode(1),
              exactly("manpath: man: internal error - cannot find message 0\n"));
}

}  // namespace

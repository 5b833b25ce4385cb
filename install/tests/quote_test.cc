/*
 * Checks the quoting functions: each wraps text in a backquote and an apostrophe and escapes
 * apostrophes, backslashes and control bytes as C escapes or three octal digits. quote_name lets
 * high bytes pass, while quote_slot escapes them as the locale judges them. The slot functions
 * return storage that holds until the same slot is used again. quote_into_buffer stores what fits
 * and returns the full length. The tests also require errno to be kept and slot numbers past the
 * limit to end the program.
 */
#include "lib/quote.h"

#include <errno.h>
#include <locale.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "lib/error.h"

namespace {

class Quote : public ::testing::Test {
 protected:
  // The C locale makes quote_slot escape every byte from 0x80 up, and program_name gives the exit
  // message its "prog:" prefix.
  void SetUp() override {
    setlocale(LC_ALL, "C");
    program_name = "prog";
  }
};

TEST_F(Quote, EscapesByTable) {
  struct Case {
    std::string in;
    const char* name;     // through quote_name (high bytes pass)
    const char* checked;  // through quote_slot (high bytes judged by the C locale)
  } cases[] = {
      {"", "`'", "`'"},
      {"plain", "`plain'", "`plain'"},
      {"it's", "`it\\'s'", "`it\\'s'"},
      {"a`b", "`a`b'", "`a`b'"},
      {"back\\slash", "`back\\\\slash'", "`back\\\\slash'"},
      {"\a\b\t\n\v\f\r", "`\\a\\b\\t\\n\\v\\f\\r'", "`\\a\\b\\t\\n\\v\\f\\r'"},
      {"\x01\x06\x0e\x1b\x1f\x7f", "`\\001\\006\\016\\033\\037\\177'",
       "`\\001\\006\\016\\033\\037\\177'"},
      {" \"?$;|&<>*~#", "` \"?$;|&<>*~#'", "` \"?$;|&<>*~#'"},
      {"caf\xe9", "`caf\xe9'", "`caf\\351'"},
      {"\x80\xff", "`\x80\xff'", "`\\200\\377'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_name(c.in.c_str()), std::string(c.name)) << c.in;
    EXPECT_EQ(quote_slot(0, c.in.c_str()), std::string(c.checked)) << c.in;
    // With a null buffer of size 0 nothing is stored and only the needed length comes back, which
    // must equal the length of quote_slot's text.
    EXPECT_EQ(quote_into_buffer(nullptr, 0, c.in.c_str()), strlen(c.checked)) << c.in;
  }
}

// The return is the full quoted length, 6, whatever the size. Size 3 keeps only "`a\" with no NUL,
// and size 6 holds all six bytes with no NUL either; only size 7 leaves room for one.
TEST_F(Quote, BufferStoresOnlyWhatFits) {
  const char* text = "a'b";  // quoted: `a\'b'  (6 bytes)
  struct Case {
    size_t size;
    const char* stored;  // bytes before the first untouched 'X'
    bool nul;
  } cases[] = {{0, "", false}, {3, "`a\\", false}, {6, "`a\\'b'", false}, {7, "`a\\'b'", true}};
  for (const Case& c : cases) {
    char buffer[16];
    memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(quote_into_buffer(buffer, c.size, text), 6u);
    const size_t n = strlen(c.stored);
    EXPECT_EQ(std::string(buffer, n), c.stored);
    EXPECT_EQ(buffer[n], c.nul ? '\0' : 'X') << c.size;
  }
}

TEST_F(Quote, LongNameMovesSlotToExactBufferThatIsThenReused) {
  const std::string letters(300, 'q');
  const char* first_short = quote_name("s");
  const char* long_form = quote_name(letters.c_str());
  EXPECT_EQ(strlen(long_form), 302u);
  EXPECT_EQ(std::string(long_form), "`" + letters + "'");
  EXPECT_NE(long_form, first_short);
  // The slot's buffer grew to exactly 303 bytes for the long name and is reused for "t", so the
  // pointer returned before now reads "`t'".
  EXPECT_EQ(quote_name("t"), long_form);  // the 303-byte buffer serves the short name too
  EXPECT_STREQ(long_form, "`t'");
}

TEST_F(Quote, TwoSlotsHoldTwoNamesAtOnce) {
  const char* a = quote_name_n(0, "src");
  const char* b = quote_name_n(1, "dst\n");
  const char* c = quote_name_n(5, "far");
  EXPECT_STREQ(a, "`src'");
  EXPECT_STREQ(b, "`dst\\n'");
  // Slot 5 works even though slots 2 to 4 were never used.
  EXPECT_STREQ(c, "`far'");
  EXPECT_STREQ(quote_name_n(1, std::string(1000, 'z').c_str()),
               ("`" + std::string(1000, 'z') + "'").c_str());
  // Growing slot 1 to hold 1000 letters leaves slot 0's text in place.
  EXPECT_STREQ(a, "`src'");
}

TEST_F(Quote, ErrnoIsKept) {
  for (int e : {0, ENOENT, EACCES}) {
    errno = e;
    quote_name(std::string(5000, 'e').c_str());
    quote_slot(3, "x\x01");
    EXPECT_EQ(errno, e);
  }
}

TEST_F(Quote, SlotsBeyondTheLimitEndTheProgram) {
  for (int slot : {536870911, 2147483647, -1}) {
    EXPECT_EXIT(quote_slot(slot, "x"), ::testing::ExitedWithCode(1), "^prog: memory exhausted\n$");
  }
}

// Odd names never crash and always come out printable, bounded, and quoted whole.
TEST_F(Quote, OddNamesStayBoundedAndPrintable) {
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::string odd[] = {
      "",
      std::string(100000, 'a'),
      std::string(70000, '\x01'),
      std::string(4096, '\xff'),
      "////",
      "\\\\\\",
      "C:\\",
      "/",
      ".",
      "..",
      "''''",
      "````",
      every_byte,
  };
  for (const std::string& name : odd) {
    const std::string q = quote_slot(2, name.c_str());
    // Each input byte yields at most four output bytes, a backslash and three octal digits, plus
    // the two quote marks; for example, 4096 bytes of 0xff give 4·4096+2.
    EXPECT_GE(q.size(), name.size() + 2);
    EXPECT_LE(q.size(), 4 * name.size() + 2);
    EXPECT_EQ(q.front(), '`');
    EXPECT_EQ(q.back(), '\'');
    for (unsigned char c : q) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << name.size();
    EXPECT_EQ(quote_into_buffer(nullptr, 0, name.c_str()), q.size());
  }
}

}  // namespace

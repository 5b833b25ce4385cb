/*
 * Checks xstrtol_ulong's strtol_result codes. Without an end pointer, any trailing text is an
 * invalid suffix. With an end pointer or a suffix list, trailing text is left to the caller or
 * accepted.
 */
#include "lib/xstrtol.h"

#include <cerrno>
#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* text;
  strtol_result result;
  unsigned long value;  // checked only with kStrtolOk
};

// How -o and -g numbers are read: base 0, no end pointer, no suffixes.
TEST(XstrtolUlong, OwnerNumbersMustBeTheWholeText) {
  const Case cases[] = {
      {"0", kStrtolOk, 0},
      {"65535", kStrtolOk, 65535},
      {"  \t+42", kStrtolOk, 42},
      {"0x1f", kStrtolOk, 31},
      {"017", kStrtolOk, 15},
      {"12abc", kStrtolInvalidSuffix, 0},
      {"12 ", kStrtolInvalidSuffix, 0},
      {"0x", kStrtolInvalidSuffix, 0},
      {"08", kStrtolInvalidSuffix, 0},
      {"-1", kStrtolInvalid, 0},
      {"  -0", kStrtolInvalid, 0},
      {"", kStrtolInvalid, 0},
      {"abc", kStrtolInvalid, 0},
      {"+ 1", kStrtolInvalid, 0},
      {"99999999999999999999999", kStrtolOverflow, 0},
  };
  for (const Case& c : cases) {
    // The value starts at 777 so that every failure can be seen to leave it untouched, and errno
    // must still be 0 afterwards, overflow included.
    unsigned long value = 777;
    errno = 0;
    EXPECT_EQ(xstrtol_ulong(c.text, nullptr, 0, &value, nullptr), c.result) << c.text;
    EXPECT_EQ(errno, 0) << c.text;
    EXPECT_EQ(value, c.result == kStrtolOk ? c.value : 777UL) << c.text;
  }
}

TEST(XstrtolUlong, EndPointerAndSuffixesLeaveTrailingTextToTheCaller) {
  char text[] = "12abc";
  char* end = nullptr;
  unsigned long value = 0;
  EXPECT_EQ(xstrtol_ulong(text, &end, 10, &value, nullptr), kStrtolOk);
  EXPECT_EQ(value, 12UL);
  EXPECT_EQ(std::string(end), "abc");

  // 'k' is in the suffix list "kM" and is accepted with the value still 12; 'x' is not in it.
  EXPECT_EQ(xstrtol_ulong("12k", nullptr, 10, &value, "kM"), kStrtolOk);
  EXPECT_EQ(value, 12UL);
  EXPECT_EQ(xstrtol_ulong("12x", nullptr, 10, &value, "kM"), kStrtolInvalidSuffix);
  EXPECT_EQ(xstrtol_ulong("ff", nullptr, 16, &value, nullptr), kStrtolOk);
  EXPECT_EQ(value, 255UL);
}

}  // namespace

/*
 * Checks compile_mode and apply_mode_changes together: a mode text is compiled into a list of
 * mode_op records ended by a kModeEnd record, and that list is then applied to an old mode and a
 * umask. mode_of runs both steps and turns a refused text into kInvalid, so each table can compare
 * final modes alone. One test reads the compiled records directly. Another shows how the old mode
 * and the umask count. The last feeds long and malformed texts and requires each either to be
 * refused or to compile and apply without harm.
 */
#include "lib/modechange.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lib/checked_alloc.h"

namespace {

using compiled = owned<mode_op>;

// -1 equals no mode in the range 0 to 07777, so refusals and real results can share one int
// column.
constexpr int kInvalid = -1;

// The mode -m TEXT gives (old mode 0, umask 0), or kInvalid.
int mode_of(const std::string& text, unsigned old_mode = 0, unsigned umask = 0) {
  compiled list(compile_mode(text.c_str()));
  // A null list is how compile_mode refuses a text, and there is nothing to apply then.
  if (!list) return kInvalid;
  return static_cast<int>(apply_mode_changes(old_mode, list.get(), umask));
}

TEST(ModeStrings, OptionResults) {
  struct Case {
    const char* text;
    int mode;
  } cases[] = {
      {"755", 0755},
      {"0755", 0755},
      {"00000755", 0755},
      {"4755", 04755},
      {"7777", 07777},
      {"0", 0},
      {"10000", kInvalid},
      {"8", kInvalid},
      {"0758", kInvalid},
      {"", kInvalid},
      {"u", kInvalid},
      {"u+x", 0100},
      {"+x", 0111},
      {"a=rx,u+w", 0755},
      {"u=rwx,go=u", 0777},
      {"g=ux", kInvalid},
      {"a+X", 0},
      {"u+x,a+X", 0111},
      {"ug+s", 06000},
      {"o+s", 0},
      {"+t", 01000},
      {"o+t", 01000},
      {"=", 0},
      {"u=", 0},
      {"+", 0},
      {"u+r,", kInvalid},
      {"u+rz", kInvalid},
      {"u+r,g+w", 0420},
      {"a+r-w=x", 0111},
      {"uuu+r", 0400},
      {"ug=rwX", 0660},
      {"u=rx,g=u,o=g", 0555},
      {"u+w,u-w", 0},
      {"a=rwx,go-w", 0755},
      {"u=rwx,g=u-w", 0750},
      {"0007777", 07777},
      {"u=s", 04000},
      {"go=t", 01000},
      {"+x,g=o", 0111},
      {"u=r,ug=u", 0440},
  };
  // Each text is applied to old mode 0 with umask 0. For example, in "u=rwx,go=u" the first action
  // gives 0700, then "go=u" copies the user bits 7 into group and other, giving 0777. In
  // "u+x,a+X", u+x sets 0100 first, so X finds an execute bit and sets all three, giving 0111,
  // while "a+X" alone on 0 stays 0.
  for (const Case& c : cases) EXPECT_EQ(mode_of(c.text), c.mode) << '"' << c.text << '"';
}

// For "+w" on 0444 with umask 022, the added bits 0222 lose the umask's 022 and become 0200, and
// 0444 | 0200 gives 0644.
TEST(ModeStrings, OldModeAndUmask) {
  struct Case {
    const char* text;
    unsigned old_mode;
    unsigned umask;
    int mode;
  } cases[] = {
      {"+w", 0444, 022, 0644},   // no who letters: the umask masks the bits
      {"a+w", 0444, 022, 0666},  // named who letters ignore the umask
      {"=rx", 0777, 027, 0550},  // "=" without who clears all bits
      {"a+X", 0100, 0, 0111},    // X sees an execute bit already there
      {"go=u", 0640, 0, 0666},   //
      {"-x", 0170777, 0, 0666},  // only the 12 mode bits of the old mode count
      {"u-s", 06755, 0, 02755},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mode_of(c.text, c.old_mode, c.umask), c.mode)
        << c.text << " on 0" << std::oct << c.old_mode;
}

// "640" becomes a single '=' record over all of 07777 with value 0640. In "go-w+X,o=g" each action
// gets its own record: both "go" actions carry affected 03077, "+X" is flagged kModeX, and "=g" is
// a kModeCopy record whose value 0070 marks the group bits it copies from.
TEST(ModeStrings, CompiledRecords) {
  compiled octal(compile_mode("640"));
  ASSERT_TRUE(octal);
  EXPECT_EQ(octal.get()[0].op, '=');
  EXPECT_EQ(octal.get()[0].flag, kModeOrdinary);
  EXPECT_EQ(octal.get()[0].affected, 07777u);
  EXPECT_EQ(octal.get()[0].value, 0640u);
  EXPECT_EQ(octal.get()[1].flag, kModeEnd);

  compiled symbolic(compile_mode("go-w+X,o=g"));
  ASSERT_TRUE(symbolic);
  const mode_op* ops = symbolic.get();
  EXPECT_EQ(ops[0].op, '-');
  EXPECT_EQ(ops[0].affected, 03077u);
  EXPECT_EQ(ops[0].value, 0222u);
  EXPECT_EQ(ops[1].flag, kModeX);
  EXPECT_EQ(ops[1].affected, 03077u);
  EXPECT_EQ(ops[2].flag, kModeCopy);
  EXPECT_EQ(ops[2].affected, 01007u);
  EXPECT_EQ(ops[2].value, 0070u);
  EXPECT_EQ(ops[3].flag, kModeEnd);
}

TEST(ModeStrings, OddTextsAreRefusedWithoutHarm) {
  std::string odd[] = {
      std::string(10000, '+'),  // valid: as many records as operators
      std::string(10000, '0'),  // valid: leading zeros
      std::string(5000, 'u'),   // no operator
      std::string(3000, ','),
      ",",
      ",u+x",
      "u+x,,g+x",
      " 755",
      "755 ",
      "-0",
      "\xff",
      "u+\xe9",
      "a=r\n",
      "u\\+x",
      "0x755",
      "+-=",
      "u+x=",
      "ug+st,o-rwx",
      "/",
      "u+r\0w",
  };
  for (const std::string& text : odd) {
    compiled list(compile_mode(text.c_str()));
    // Only a compiled list is applied, here to old mode 0777 with umask 0, so that both steps run
    // on every text.
    if (list) apply_mode_changes(0777, list.get(), 0);
  }
  EXPECT_EQ(mode_of(std::string(10000, '+')), 0);
  EXPECT_EQ(mode_of(std::string(10000, '0')), 0);
  EXPECT_EQ(mode_of("+-="), 0);
  EXPECT_EQ(mode_of("ug+st,o-rwx"), 06000);
  EXPECT_EQ(mode_of("u+x="), 0);
  for (const char* invalid : {",", ",u+x", "u+x,,g+x", " 755", "755 ", "-0", "\xff", "u+\xe9",
                              "a=r\n", "u\\+x", "0x755", "/"})
    EXPECT_EQ(mode_of(invalid), kInvalid) << invalid;
  EXPECT_EQ(mode_of(std::string(5000, 'u')), kInvalid);
}

}  // namespace

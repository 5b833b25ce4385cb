/*
 * Tests the tool helpers in util.h by capturing exactly what they write: hex dumps with and
 * without a text column, separated hex, escaped binary, usage text, ACL strings and the error and
 * warning messages. Helpers that take a FILE* write into an open_memstream buffer through
 * written(). Helpers that exit run in an EXPECT_EXIT child with stdout sent to a temp file, and
 * the parent reads that file once the child has ended. Table cases carry a label that is streamed
 * into each failure message.
 */
#include "src/tools/util.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/tools/tindrel.h"
#include "testing/runner.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the characters without a terminating zero, so "AB\x01" gives three bytes.
Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Gives n consecutive byte values starting at from, wrapping modulo 256 through the cast;
// counting(18, 0x20) gives 0x20 up to 0x31.
Bytes counting(int n, int from = 0) {
  Bytes b;
  for (int i = 0; i < n; i++) b.push_back(static_cast<unsigned char>(from + i));
  return b;
}

// Runs a writer on a memory stream and gives back what it wrote.
template <typename F>
std::string written(F&& write) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  write(f);
  // The buffer and size are final only after fclose, so the string is built after it; the buffer
  // is malloc'd and belongs to the caller, hence free.
  fclose(f);
  std::string s(data, size);
  free(data);
  return s;
}

TEST(TindrelHexDumpAsc, Lines) {
  // An address of -1 means no offset column. Each byte takes three hex characters, so a line that
  // is short by 15 bytes is padded with 45 spaces before its text column.
  const std::string pad15(45, ' ');
  struct Case {
    const char* what;
    Bytes in;
    int addr;
    std::string want;
  } cases[] = {
      {"empty", {}, -1, ""},
      {"empty with offset", {}, 0, ""},
      {"short first line has no padding", bytes("AB\x01"), -1, "41 42 01 AB.\n"},
      {"16 bytes, one line", bytes("0123456789abcdef"), -1,
       "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 0123456789abcdef\n"},
      {"17 bytes, the second line padded", bytes("0123456789abcdefZ"), -1,
       "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 0123456789abcdef\n5A " + pad15 + "Z\n"},
      {"offset column, counted by 16", counting(18, 0x20), 0,
       "00000000: 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F  !\"#$%&'()*+,-./\n"
       "00000010: 30 31 " +
           std::string(42, ' ') + "01\n"},
      {"offset starts where asked", bytes("a"), 0x1234ABC, "01234ABC: 61 a\n"},
      {"offset past the largest int ends the column", counting(18, 0x41), 0x7FFFFFF8,
       "7FFFFFF8: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP\n"
       "51 52 " +
           std::string(42, ' ') + "QR\n"},
      {"unprintable bytes show as dots", Bytes{0x00, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF}, -1,
       "00 1F 20 7E 7F 80 FF .. ~...\n"},
  };
  // Each case writes into a fresh memory stream.
  for (const Case& c : cases) {
    std::string got =
        written([&](FILE* f) { util_hex_dump_asc(f, c.in.data(), c.in.size(), c.addr); });
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// 50 bytes make three full lines of 16 and a rest of 2; 'A' plus 48 is 0x71 'q', and the 14
// missing bytes give 42 spaces of padding.
TEST(TindrelHexDumpAsc, ThreeFullLinesAndARest) {
  Bytes in = counting(50, 'A');
  std::string got = written([&](FILE* f) { util_hex_dump_asc(f, in.data(), in.size(), -1); });
  // Every later line, full or not, keeps the text column at the same place.
  size_t start = 0;
  std::vector<std::string> lines;
  // Splits on newlines and drops the empty piece after the final one.
  for (size_t nl; (nl = got.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(got.substr(start, nl - start));
  ASSERT_EQ(lines.size(), 4u);
  // A full line is 48 hex characters followed by 16 text characters.
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(lines[i].size(), 48u + 16u) << i;
  EXPECT_EQ(lines[3], "71 72 " + std::string(42, ' ') + "qr");
}

// len limits how many of the three bytes are written; a null separator and an empty one give the
// same output.
TEST(TindrelHexDump, Separators) {
  const Bytes in{0x01, 0xAB, 0xFF};
  struct Case {
    int len;
    const char* sep;
    const char* want;
  } cases[] = {
      {3, ":", "01:AB:FF"},       {3, nullptr, "01ABFF"}, {3, "", "01ABFF"},
      {3, " - ", "01 - AB - FF"}, {1, ":", "01"},         {0, ":", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written([&](FILE* f) { util_hex_dump(f, in.data(), c.len, c.sep); }), c.want)
        << c.len << " " << (c.sep ? c.sep : "(none)");
  }
}

TEST(TindrelPrintBinary, EscapesUnprintableBytes) {
  // Space, quote, backslash and '~' pass unchanged; 0x00, newline, 0x7F and the bytes from 0x80 up
  // become \x followed by two upper-case hex digits.
  const Bytes in = {'a', 0x00, '"', '\\', ' ', 0x0A, 0x7F, 0x80, 0xFF, '~'};
  EXPECT_EQ(written([&](FILE* f) { util_print_binary(f, in.data(), static_cast<int>(in.size())); }),
            "a\\x00\"\\ \\x0A\\x7F\\x80\\xFF~");
  EXPECT_EQ(written([&](FILE* f) { util_print_binary(f, in.data(), 0); }), "");
}

// Uses a real file rather than a memory stream, so the bytes appear on disk only if
// util_print_binary flushes.
TEST(TindrelPrintBinary, FlushesTheStream) {
  kit_test::temp_dir dir;
  std::string path = dir / "out";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  const Bytes in = bytes("hi");
  util_print_binary(f, in.data(), 2);
  // Read back while the stream is still open: the bytes must already be in the file.
  EXPECT_EQ(kit_test::read_file(path), "hi");
  fclose(f);
}

// Runs util_print_usage_and_die in a child and gives back its standard output.
std::string usage_text(const kit_getopt::option* table, const char* const* help) {
  // The temp dir lives in the parent, so the file is still there to read after the child exits.
  kit_test::temp_dir dir;
  std::string path = dir / "usage";
  // Exit code 99 marks a failed redirect, so it cannot pass for the usage exit code 2.
  EXPECT_EXIT(
      {
        if (freopen(path.c_str(), "w", stdout) == nullptr) _exit(99);
        util_print_usage_and_die("prog", table, help);
      },
      testing::ExitedWithCode(2), "");
  return kit_test::read_file(path);
}

// options and option_help come from tindrel.h; the help text starts at column 32, after a
// two-space indent and a 30-wide option field.
TEST(TindrelPrintUsageAndDie, ToolTable) {
  EXPECT_EQ(usage_text(options, option_help),
            "Usage: prog [OPTIONS]\n"
            "Options:\n"
            "  --reader, -r <arg>            Uses reader number <arg> [0]\n"
            "  --card-driver, -c <arg>       Forces the use of driver <arg> [auto-detect]\n"
            "  --wait, -w                    Wait for a card to be inserted\n"
            "  --verbose, -v                 Verbose operation. Use several times to enable debug "
            "output.\n");
}

TEST(TindrelPrintUsageAndDie, OddEntries) {
  int flag = 0;
  // An optional argument shows as [arg] and a required one as <arg>. Values 0 and 200 get no short
  // form, while 127 is printed as its raw byte. The entry with a flag pointer and a null help
  // string is left out of the output.
  const kit_getopt::option table[] = {
      {"optional", kit_getopt::kOptionalArgument, nullptr, 'o'},
      {"nul-val", kit_getopt::kNoArgument, nullptr, 0},
      {"high-val", kit_getopt::kRequiredArgument, nullptr, 200},
      {"ascii-limit", kit_getopt::kNoArgument, nullptr, 127},
      {"hidden", kit_getopt::kNoArgument, &flag, 'h'},
      {"a-name-that-runs-well-past-the-buffer-size", kit_getopt::kRequiredArgument, nullptr, 'z'},
      {nullptr, 0, nullptr, 0},
  };
  // Help strings are matched to table entries by index, so "long" belongs to the sixth entry.
  const char* const help[] = {"opt", "nul", "high", "del", nullptr, "long"};
  const std::string col(30, ' ');
  EXPECT_EQ(usage_text(table, help),
            "Usage: prog [OPTIONS]\n"
            "Options:\n"
            "  --optional, -o [arg]          opt\n"
            "  --nul-val                     nul\n"
            "  --high-val <arg>              high\n"
            "  --ascii-limit, -\x7f             del\n"
            // Option texts are cut at 39 characters.
            "  --a-name-that-runs-well-past-the-buffer\n"
            "  " +
                col + "long\n");
}

// The 29-character option plus its indent and one space reaches column 32 exactly, so "a" follows
// on the same line.
TEST(TindrelPrintUsageAndDie, WidthLimit) {
  // 29 characters still share the line with the help text; 30 take a line of their own.
  const kit_getopt::option table[] = {
      {"twenty-seven-characters-xxx", kit_getopt::kNoArgument, nullptr, 0},
      {"twenty-eight-characters-xxxx", kit_getopt::kNoArgument, nullptr, 0},
      {nullptr, 0, nullptr, 0},
  };
  const char* const help[] = {"a", "b"};
  EXPECT_EQ(usage_text(table, help),
            "Usage: prog [OPTIONS]\nOptions:\n"
            "  --twenty-seven-characters-xxx a\n"
            "  --twenty-eight-characters-xxxx\n"
            "  " +
                std::string(30, ' ') + "b\n");
}

TEST(TindrelAclToStr, Lists) {
  struct Case {
    const char* what;
    std::vector<kvr_acl_entry_t> list;
    const char* want;
  } cases[] = {
      {"no entry", {}, "N/A"},
      {"CHV without key, then TERM",
       {{KVR_AC_CHV, KVR_AC_KEY_REF_NONE, nullptr}, {KVR_AC_TERM, 0, nullptr}},
       "CHV TERM"},
      {"keys in decimal",
       {{KVR_AC_CHV, 12, nullptr},
        {KVR_AC_AUT, 0, nullptr},
        {KVR_AC_AUT, KVR_AC_KEY_REF_NONE, nullptr}},
       "CHV12 AUTH0 AUTH"},
      {"PROT and an unknown method", {{KVR_AC_PRO, 3, nullptr}, {3, 0, nullptr}}, "PROT ????"},
      {"NONE ends the call",
       {{KVR_AC_CHV, 1, nullptr}, {KVR_AC_NONE, 0, nullptr}, {KVR_AC_TERM, 0, nullptr}},
       "NONE"},
      {"never ends the call", {{KVR_AC_TERM, 0, nullptr}, {KVR_AC_NEVER, 0, nullptr}}, "NEVR"},
      {"unknown ends the call", {{KVR_AC_TERM, 0, nullptr}, {KVR_AC_UNKNOWN, 0, nullptr}}, "N/A"},
      {"long key cut to nine characters",
       {{KVR_AC_AUT, 1234567, nullptr}, {KVR_AC_CHV, 1234567, nullptr}},
       "AUTH12345 CHV123456"},
  };
  for (Case& c : cases) {
    // The links are set only after the vector's size is fixed, so the pointers into its storage
    // stay valid; an empty list passes nullptr and gives "N/A".
    for (size_t i = 0; i + 1 < c.list.size(); i++) c.list[i].next = &c.list[i + 1];
    EXPECT_STREQ(util_acl_to_str(c.list.empty() ? nullptr : c.list.data()).text, c.want) << c.what;
  }
}

// Both results are held at once. A shared static buffer would make first read "TERM", so distinct
// texts show that each acl_text carries its own storage.
TEST(TindrelAclToStr, EachTextIsTheCallersOwn) {
  kvr_acl_entry_t chv{KVR_AC_CHV, 1, nullptr};
  kvr_acl_entry_t term{KVR_AC_TERM, 0, nullptr};
  const acl_text first = util_acl_to_str(&chv);
  const acl_text second = util_acl_to_str(&term);
  EXPECT_STREQ(first.text, "CHV1");
  EXPECT_STREQ(second.text, "TERM");
}

TEST(TindrelAclToStr, LongListIsCut) {
  // Thirty linked TERM entries are enough to overflow the text buffer.
  std::vector<kvr_acl_entry_t> list(30, kvr_acl_entry_t{KVR_AC_TERM, 0, nullptr});
  for (size_t i = 0; i + 1 < list.size(); i++) list[i].next = &list[i + 1];
  std::string got = util_acl_to_str(list.data()).text;
  // Sixteen "TERM " fill 80; the result keeps 79 characters, cut inside the last entry.
  EXPECT_EQ(got.size(), 79u);
  EXPECT_EQ(got.substr(0, 10), "TERM TERM ");
  EXPECT_EQ(got.substr(75), "TERM");
}

// util_error and util_warn add a prefix and a newline, while util_report writes its format as
// given; the captureless lambdas convert to plain function pointers.
TEST(TindrelMessages, Prefixes) {
  struct Case {
    void (*write)();
    const char* want;
  } cases[] = {
      {[] { util_error("bad %d", 7); }, "error: bad 7\n"},
      {[] { util_warn("odd %s", "x"); }, "warning: odd x\n"},
      {[] { util_report("plain %s\n", "text"); }, "plain text\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    c.write();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want);
  }
}

TEST(TindrelMessages, StandardOutputComesFirst) {
  kit_test::temp_dir dir;
  std::string path = dir / "both";
  // dup2 sends stderr into the same file, so the expected order shows that stdout is flushed
  // before each message. util_fatal adds "Aborting." and exits with 1, and codes 98 and 99 mark
  // setup failures.
  EXPECT_EXIT(
      {
        if (freopen(path.c_str(), "w", stdout) == nullptr) _exit(99);
        if (dup2(fileno(stdout), 2) < 0) _exit(98);
        printf("before\n");
        util_warn("w");
        printf("middle\n");
        util_fatal("f %d", 1);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(kit_test::read_file(path), "before\nwarning: w\nmiddle\nerror: f 1\nAborting.\n");
}

}  // namespace

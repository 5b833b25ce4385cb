// The formatting pipeline of man: line length, page frame, preprocessor letters, formatter,
// the .so chain, and a real formatting run through groff under two shells.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "src/man-config.h"
#include "src/man-getopt.h"
#include "src/man-iconv.h"
#include "src/man.h"
#include "src/roff-command.h"
#include "src/settings.h"
#include "src/util-memory.h"
#include "src/util-pipeline.h"
#include "src/win32/wincmds.h"
#include "test_support.h"
#include "testing/runner.h"
#include "testing/scoped_state.h"

namespace {

using kit_test::read_file;
using kit_test::temp_dir;
using kit_test::write_file;
using man_test::kPageEnd;

// Replaces every occurrence, resuming the search after the inserted text so that a replacement
// containing from is not scanned again. Every {F} in a pattern thus becomes the page path.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// The system error text after "fgets" depends on what errno held before: it is not compared.
std::string without_fgets_error(std::string err) {
  size_t at = 0;
  // Each "fgets: " is matched once: the replacement starts with the same text, so the search
  // resumes one byte later. When no newline follows, end is npos, the count runs past the end, and
  // replace stops at the end of the string.
  while ((at = err.find("fgets: ", at)) != std::string::npos) {
    const size_t end = err.find('\n', at);
    err.replace(at, end - at, "fgets: <error>");
    at += 1;
  }
  return err;
}

// Writes `text` to `path` compressed with `tool` (gzip or bzip2), under path + its ending.
void write_compressed(const std::string& tool, const std::string& path, const std::string& text) {
  // The plain file is written first and the tool replaces it with path plus .gz or .bz2. -n keeps
  // gzip from storing a name and time in the output, and the single quotes keep names with blanks
  // such as "a b.1" in one piece.
  write_file(path, text);
  const auto r = kit_test::run(
      {.program = "/bin/sh",
       .argv = {"sh", "-c", tool + (tool == "gzip" ? " -n" : "") + " -f '" + path + "'"},
       .env = {"PATH=/usr/bin:/bin"}});
  // ASSERT in a void helper only returns from the helper; the calling test still records the
  // failure.
  ASSERT_EQ(r.status, 0) << r.err;
}

// Standard input and output on a pseudo-terminal or on /dev/null while it lives, so that the
// page length choice sees a terminal or not, whatever runs the tests.
class StandardStreams {
 public:
  // Flushes stdout before redirecting so buffered text goes to the old stream, and saves
  // descriptors 0 and 1. For a terminal it opens a pseudo-terminal pair and uses the side named by
  // ptsname, with O_NOCTTY so it does not become the controlling terminal. If any step fails, fd
  // stays -1: the expectation records it and dup2 fails, leaving the streams as they were.
  explicit StandardStreams(bool terminal) {
    fflush(stdout);
    saved_in_ = dup(0);
    saved_out_ = dup(1);
    int fd = -1;
    if (terminal) {
      master_ = posix_openpt(O_RDWR | O_NOCTTY);
      if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
        fd = open(ptsname(master_), O_RDWR | O_NOCTTY);
      }
    } else {
      fd = open("/dev/null", O_RDWR);
    }
    EXPECT_GE(fd, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    close(fd);
  }
  // Flushes what was written to the substitute, restores 0 and 1 from the saved copies and closes
  // them, and closes the pseudo-terminal master when one was opened.
  ~StandardStreams() {
    fflush(stdout);
    dup2(saved_in_, 0);
    dup2(saved_out_, 1);
    close(saved_in_);
    close(saved_out_);
    if (master_ >= 0) close(master_);
  }
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

 private:
  int saved_in_ = -1;
  int saved_out_ = -1;
  int master_ = -1;
};

// Starts from the start-up settings and the compiled-in configuration, gives every command key a
// short name, and resets everything afterwards.
class RoffTest : public ::testing::Test {
 protected:
  // Each command key gets its lowercase name, so expected pipelines read "tbl" or "nroff" whatever
  // the compiled-in commands are. COL is empty, so no col stage appears unless a case sets one,
  // and the compression keys are set explicitly as well.
  void SetUp() override {
    reset_all();
    for (const char* key : {"CAT", "TBL", "NROFF", "TROFF", "EQN", "NEQN", "JNEQN", "JNROFF", "PIC",
                            "GRAP", "REFER", "VGRIND"}) {
      std::string value = key;
      for (char& c : value) c = static_cast<char>(tolower(c));
      set_key(key, value);
    }
    set_key("COL", "");
    set_key("COMPRESS_EXT", ".bz2");
    set_key("DECOMPRESS", "bzip2 -c -d");
  }

  void TearDown() override { reset_all(); }

  // The settings, the options and the configuration as at start (what the hooks release was
  // allocated as man allocates it), and no MANPL or MANROFFSEQ.
  void reset_all() {
    // The pointers in set_keys_ belong to the configuration just reset, so they are forgotten
    // rather than freed. MANPL and MANROFFSEQ are unset because make_roff_command reads them.
    reset_man_for_tests();
    reset_man_getopt_for_tests();
    reset_man_config_for_tests();
    set_keys_.clear();
    unsetenv("MANPL");
    unsetenv("MANROFFSEQ");
  }

  // Test-owned text for the settings that are not released (language, dohp).
  char* keep(const std::string& s) { return strings_.emplace_back(s).data(); }

  // A configuration key set as a configuration line sets it: a new copy that the configuration
  // owns.
  void set_key(const char* key, const std::string& value) {
    // Searches the kConfigKeyCount entries by name. The old value is freed only if set_key made
    // it, so a compiled-in default is never freed. The new copy is recorded so the next call for
    // the same key can free it, and an unknown key fails the test.
    for (int i = 0; i < kConfigKeyCount; ++i) {
      if (strcmp(settings::paths[i].name, key) == 0) {
        if (set_keys_.erase(settings::paths[i].path) != 0) free(settings::paths[i].path);
        settings::paths[i].path = strdup(value.c_str());
        set_keys_.insert(settings::paths[i].path);
        return;
      }
    }
    FAIL() << "no key " << key;
  }

  // An uncompressor line, owned by the configuration as a read line is.
  void add_uncompressor(const char* extension, const char* expander) {
    // The strings are strdup copies so the configuration's reset frees them as it frees entries
    // read from a file.
    xp* entry = man_test::append_new_record(settings::uncompressors);
    entry->extension = strdup(extension);
    entry->expander = strdup(expander);
  }

  // No uncompressor lines.
  static void clear_uncompressors() {
    // Unlinks each entry after the list head, frees its two strings and the entry itself, and
    // leaves the head with no next entry.
    while (xp* x = settings::uncompressors.nxt) {
      settings::uncompressors.nxt = x->nxt;
      free(x->extension);
      free(x->expander);
      free(x);
    }
  }

  // built says whether make_roff_command returned a command; command is its text, or empty when
  // there is none, and err is the captured standard error.
  struct Roff {
    bool built;
    std::string command;
    std::string err;
  };
  // Captures standard error around the whole call but redirects standard input and output only
  // while make_roff_command runs, so the streams are back before the capture ends. The command
  // text is copied into the result while owned_text still holds it, and fgets error text is
  // normalised.
  Roff roff(const std::string& file, bool terminal) {
    testing::internal::CaptureStderr();
    char* command = nullptr;
    {
      StandardStreams streams(terminal);
      command = make_roff_command("/tree", file.c_str());
    }
    const owned_text owned(command);
    Roff r{command != nullptr, command != nullptr ? command : "", ""};
    r.err = without_fgets_error(testing::internal::GetCapturedStderr());
    return r;
  }

  temp_dir dir_;

 private:
  // A deque keeps earlier strings in place when more are added, so every pointer keep hands out
  // stays valid until the fixture is destroyed.
  std::deque<std::string> strings_;
  std::set<char*> set_keys_;  // key values this fixture made (a key's default is not freed)
};

// setll gives the line-length request in tenths of an inch. It returns 0 for the standard widths
// 80 and 66 and under -t; otherwise it returns line_length * 9 / 10 truncated, so 65 gives 58
// (from 58.5), matching ".ll 5.8i", and 132 gives 118. The INT_MAX expectation is computed in 64
// bits so the product does not overflow.
TEST(SetllTest, LineLengthRequestInTenthsOfAnInch) {
  const struct {
    int line_length;
    int troff;
    int expected;
  } cases[] = {
      {80, 0, 0},   {66, 0, 0},
      {65, 0, 58},  {81, 0, 72},
      {100, 0, 90}, {132, 0, 118},
      {1, 0, 0},    {100, 1, 0},
      {40, 1, 0},   {INT_MAX, 0, static_cast<int>(INT_MAX * 9LL / 10)},
  };
  for (const auto& c : cases) {
    settings::line_length = c.line_length;
    settings::do_troff = c.troff;
    EXPECT_EQ(setll(), c.expected) << c.line_length << " troff " << c.troff;
  }
  // A plain TEST without the fixture, so it resets the globals it changed itself.
  reset_man_for_tests();
  reset_man_getopt_for_tests();
}

// Pages are never converted between character sets: whatever the page's language directory,
// its encoding or the reader's language, the pipeline reads the page straight into the
// preprocessors and the formatter.
class GetConverterTest : public RoffTest {};

TEST_F(GetConverterTest, NoConversionStage) {
  EXPECT_EQ(get_converter("/usr/man/ja/man1/ls.1"), nullptr);
  EXPECT_EQ(get_converter(""), nullptr);

  add_uncompressor(".gz", "gzip -dc");
  const struct {
    const char* page;
    const char* language;  // null: none set
    bool japanese;
    const char* gzip;  // compressed: the name written before compression; null: plain
    const char* expected;
  } cases[] = {
      {"ru_RU.KOI8-R/man1/x.1", "ru_RU.KOI8-R", false, nullptr,
       "(echo \".pl 11i\"; cat '{F}') | tbl | nroff"},
      {"de_DE.UTF-8/man1/x.1", "C", false, nullptr, "(echo \".pl 11i\"; cat '{F}') | tbl | nroff"},
      {"ja_JP.eucJP/man1/x.1", "ja_JP.eucJP", true, nullptr,
       "(echo \".pl 11i\"; cat '{F}') | tbl | jnroff"},
      // Another encoding of the reader's language: still no conversion (nor the Japanese tools).
      {"ja_JP.UTF-8/man1/x.1", "ja_JP.eucJP", true, nullptr,
       "(echo \".pl 11i\"; cat '{F}') | tbl | nroff"},
      {"pl_PL.ISO8859-2/man1/x.1.gz", nullptr, false, "pl_PL.ISO8859-2/man1/x.1",
       "(echo \".pl 11i\"; gzip -dc '{F}') | tbl | nroff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    // The language text comes from keep because this setting is not released by the reset hooks.
    settings::language = c.language != nullptr ? keep(c.language) : nullptr;
    settings::is_japanese = c.japanese;
    const std::string file = dir_ / c.page;
    // Creates the page's parent directories, taken up to the last slash of the path.
    std::filesystem::create_directories(file.substr(0, file.rfind('/')));
    if (c.gzip != nullptr) {
      // The compressed page is written under its name without .gz; gzip then adds the ending,
      // giving exactly the page path of the case.
      write_compressed("gzip", dir_ / c.gzip, "'\\\" t\n");
    } else {
      write_file(file, "'\\\" t\n");
    }
    const Roff r = roff(file, false);
    EXPECT_TRUE(r.built);
    EXPECT_EQ(r.command, replace_all(c.expected, "{F}", file));
    EXPECT_EQ(r.err, "");
  }
}

// buflen counts the terminating NUL. "tbl ab" is 6 characters plus NUL, so it fits in 7, while
// "tbl abc" at 7 leaves the buffer unchanged. A later stage adds " | eqn", growing "ab" to 8
// characters plus NUL in 9. A file name the shell would expand or split, or a refused stage, turns
// the buffer into kRefusalMarker when the marker fits.
TEST_F(RoffTest, AddDirectiveFitsOrSkipsAStage) {
  set_key("PIC", "");
  set_key("GRAP", kRefusalMarker);  // as a refused compiled-in command reads
  const struct {
    const char* name;
    const char* key;
    const char* file;
    const char* before;
    int buflen;
    const char* after;
  } cases[] = {
      {"first stage takes the file", "TBL", "/m/man1/ls.1", "", 64, "tbl /m/man1/ls.1"},
      {"first stage that just fits", "TBL", "ab", "", 7, "tbl ab"},
      {"first stage one byte too long", "TBL", "abc", "", 7, ""},
      {"later stage appended", "NROFF", "/m/x", "(cat x)", 64, "(cat x) | nroff"},
      {"later stage that just fits", "EQN", "", "ab", 9, "ab | eqn"},
      {"later stage one byte too long", "EQN", "", "abc", 9, "abc"},
      {"empty command adds nothing", "PIC", "/m/x", "", 64, ""},
      {"empty command adds nothing behind", "PIC", "/m/x", "(cat x)", 64, "(cat x)"},
      {"file the shell would expand", "TBL", "/m/man1/$(id).1", "", 64, kRefusalMarker},
      {"file with a blank", "TBL", "/m/man 1/ls.1", "", 64, kRefusalMarker},
      {"refused pipeline stays refused", "NROFF", "", kRefusalMarker, 64, kRefusalMarker},
      {"refused stage refuses the pipeline", "GRAP", "", "(cat x)", 64, kRefusalMarker},
      // A buffer without room for the refusal marker takes nothing at all.
      {"refused file, no room for the marker", "TBL", "a b", "", 8, ""},
      {"refused stage, no room for the marker", "GRAP", "", "ab", 8, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[64];
    // The buffer is filled with X first so the last check can see any byte written past buflen.
    memset(buf, 'X', sizeof buf);
    strcpy(buf, c.before);
    add_directive(c.key, c.file, buf, c.buflen);
    EXPECT_STREQ(buf, c.after);
    // Nothing is written past the length given.
    EXPECT_EQ(std::string(buf + c.buflen, sizeof buf - c.buflen),
              std::string(sizeof buf - c.buflen, 'X'));
  }
}

// The letters e, g, p, r, t and v add neqn (eqn under -t), grap, pic, refer, tbl and vgrind in
// letter order, skipping empty commands; then come the formatter, and col only when t was seen and
// -t is off. The walk stops at a blank, tab or newline. The result is 0 on success, 1 when nothing
// could be added to an empty buffer, and -1 at an unknown letter, keeping the stages before it; a
// carriage return counts as unknown.
TEST_F(RoffTest, ParseRoffDirectiveLettersAndResult) {
  set_key("VGRIND", "");
  set_key("GRAP", "");
  const struct {
    const char* name;
    const char* letters;
    const char* before;
    int troff;
    const char* col;
    int result;
    const char* after;
  } cases[] = {
      {"every letter", "egprtv", "(c)", 0, "", 0, "(c) | neqn | pic | refer | tbl | nroff"},
      {"with -t", "egprtv", "(c)", 1, "", 0, "(c) | eqn | pic | refer | tbl | troff"},
      {"t asks for COL", "t", "(c)", 0, "col", 0, "(c) | tbl | nroff | col"},
      {"COL only behind t", "p", "(c)", 0, "col", 0, "(c) | pic | nroff"},
      {"never COL with -t", "t", "(c)", 1, "col", 0, "(c) | tbl | troff"},
      {"the walk ends at a blank", "p t", "(c)", 0, "", 0, "(c) | pic | nroff"},
      {"the walk ends at a tab", "p\tt", "(c)", 0, "", 0, "(c) | pic | nroff"},
      {"the walk ends at a newline", "e\nt", "(c)", 0, "", 0, "(c) | neqn | nroff"},
      {"no letters: the formatter alone", "", "(c)", 0, "", 0, "(c) | nroff"},
      {"only empty commands", "gv", "(c)", 0, "", 0, "(c) | nroff"},
      {"no letters and nothing before", "", "", 0, "", 1, ""},
      {"empty commands and nothing before", "vg", "", 1, "", 1, ""},
      {"first stage reads the file", "pt", "", 1, "", 0, "pic /m/x.1 | tbl | troff"},
      {"unknown letter", "tx", "(c)", 0, "", -1, "(c) | tbl"},
      {"unknown letter first", "Tt", "(c)", 0, "", -1, "(c)"},
      {"a carriage return is no end", "t\r", "(c)", 0, "", -1, "(c) | tbl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::do_troff = c.troff;
    // COL changes per case; set_key frees the value it set for the previous case.
    set_key("COL", c.col);
    char buf[kPipelineBufferSize];
    strcpy(buf, c.before);
    EXPECT_EQ(parse_roff_directive(c.letters, "/m/x.1", buf, sizeof buf), c.result);
    EXPECT_STREQ(buf, c.after);
  }
}

// One call of make_roff_command; {F} stands for the page path, {PE} for the page-end requests.
struct RoffCase {
  // Each field defaults to the common case: a plain man1/ls.1 page with a .TH first line, no
  // terminal, the standard width, and tbl and cat as commands. A case names only what it changes.
  const char* name;
  const char* page = "man1/ls.1";
  const char* first_line = ".TH LS 1\n";  // null: the page does not exist
  const char* compress = nullptr;         // gzip or bzip2: the page is stored compressed
  bool terminal = false;
  int line_length = kDefaultLineLength;
  int troff = 0;
  int preformat = 0;
  int debug = 0;
  const char* japanese = nullptr;  // the language, with is_japanese set
  const char* manpl = nullptr;
  const char* manroffseq = nullptr;
  const char* directive = nullptr;
  const char* col = "";
  const char* tbl = "tbl";
  const char* cat = "cat";
  const char* expected = nullptr;  // null: no pipeline
  const char* err = "";
};

// A terminal gets .pl 1100i and the page-end requests, no terminal .pl 11i. MANPL replaces the
// length inside double quotes and is cut to 128 characters; the whole pipeline is refused when
// MANPL holds a double quote, backslash, dollar, backquote or control character. -t drops the
// frame. Letters come from -p, then the page's first line, then MANROFFSEQ, then t; a source that
// fails keeps its stages and the next source appends behind them.
const RoffCase kRoffCases[] = {
    // The frame.
    {.name = "terminal: long page and page-end requests",
     .terminal = true,
     .expected = "(echo \".pl 1100i\"; cat '{F}'{PE}) | tbl | nroff"},
    {.name = "no terminal: 11i and no page-end requests",
     .expected = "(echo \".pl 11i\"; cat '{F}') | tbl | nroff"},
    {.name = "line length 100",
     .terminal = true,
     .line_length = 100,
     .expected = "(echo \".ll 9.0i\"; echo \".nr LL 9.0i\"; echo \".pl 1100i\"; cat '{F}'{PE}) "
                 "| tbl | nroff"},
    {.name = "line length 65",
     .line_length = 65,
     .expected = "(echo \".ll 5.8i\"; echo \".nr LL 5.8i\"; echo \".pl 11i\"; cat '{F}') "
                 "| tbl | nroff"},
    {.name = "MANPL 66v on a terminal: no page-end requests",
     .terminal = true,
     .manpl = "66v",
     .expected = "(echo \".pl 66v\"; cat '{F}') | tbl | nroff"},
    {.name = "MANPL 1100i: page-end requests",
     .manpl = "1100i",
     .expected = "(echo \".pl 1100i\"; cat '{F}'{PE}) | tbl | nroff"},
    {.name = "MANPL empty is still a page length",
     .manpl = "",
     .expected = "(echo \".pl \"; cat '{F}') | tbl | nroff"},
    {.name = "MANPL with characters that are plain inside double quotes",
     .manpl = "1i;|'&<>()*",
     .expected = "(echo \".pl 1i;|'&<>()*\"; cat '{F}') | tbl | nroff"},
    {.name = "MANPL cut to 128 characters",
     .manpl = "1234567890123456789012345678901234567890123456789012345678901234567890"
              "123456789012345678901234567890123456789012345678901234567890",
     .expected =
         "(echo \".pl 1234567890123456789012345678901234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890123456789012345678\"; cat '{F}') | tbl | nroff"},
    {.name = "MANPL with a double quote", .manpl = "1i\"; id; \"", .expected = kRefusalMarker},
    {.name = "MANPL with a backslash", .manpl = "1i\\", .expected = kRefusalMarker},
    {.name = "MANPL with a dollar", .manpl = "$(id)", .expected = kRefusalMarker},
    {.name = "MANPL with a backquote", .manpl = "`id`", .expected = kRefusalMarker},
    {.name = "MANPL with a newline", .manpl = "1i\nid", .expected = kRefusalMarker},
    {.name = "MANPL with a tab", .manpl = "1i\t", .expected = kRefusalMarker},
    {.name = "MANPL with DEL", .manpl = "1i\x7f", .expected = kRefusalMarker},
    {.name = "-F: long page whatever MANPL says",
     .preformat = 1,
     .manpl = "66v",
     .expected = "(echo \".pl 1100i\"; cat '{F}'{PE}) | tbl | nroff"},
    {.name = "CAT empty: cat by name",
     .cat = "",
     .expected = "(echo \".pl 11i\"; cat '{F}') | tbl | nroff"},

    // With -t.
    {.name = "-t: no frame, the first stage reads the page",
     .terminal = true,
     .troff = 1,
     .expected = "tbl {F} | troff"},
    {.name = "-t ignores MANPL and the line length",
     .line_length = 120,
     .troff = 1,
     .manpl = "$(id)",
     .expected = "tbl {F} | troff"},
    {.name = "-t with te",
     .first_line = "'\\\" te\n",
     .troff = 1,
     .col = "col -b",
     .expected = "tbl {F} | eqn | troff"},
    {.name = "-t and no stage at all: the formatter reads the page",
     .troff = 1,
     .tbl = "",
     .expected = "troff {F}"},
    {.name = "-t and no stage, page name refused",
     .page = "man1/x$(id).1",
     .troff = 1,
     .tbl = "",
     .expected = kRefusalMarker},
    {.name = "-t, first stage refused",
     .page = "man1/a&b.1",
     .troff = 1,
     .expected = kRefusalMarker},
    {.name = "-t with MANROFFSEQ empty goes on to t",
     .troff = 1,
     .manroffseq = "",
     .expected = "tbl {F} | troff"},

    // Letters from the page's first line.
    {.name = "te",
     .first_line = "'\\\" te\n",
     .expected = "(echo \".pl 11i\"; cat '{F}') | tbl | neqn | nroff"},
    {.name = "te with COL",
     .first_line = "'\\\" te\n",
     .col = "col -b",
     .expected = "(echo \".pl 11i\"; cat '{F}') | tbl | neqn | nroff | col -b"},
    {.name = "p with COL: no COL without t",
     .first_line = "'\\\" p\n",
     .col = "col -b",
     .expected = "(echo \".pl 11i\"; cat '{F}') | pic | nroff"},
    {.name = "letters end at the blank",
     .first_line = "'\\\" rg more words\n",
     .expected = "(echo \".pl 11i\"; cat '{F}') | refer | grap | nroff"},
    {.name = "marker without its blank is no marker",
     .first_line = "'\\\"p\n",
     .expected = "(echo \".pl 11i\"; cat '{F}') | tbl | nroff"},
    {.name = "tx: message 17, then t again behind tbl",
     .first_line = "'\\\" tx\n",
     .expected = "(echo \".pl 11i\"; cat '{F}') | tbl | tbl | nroff",
     .err = "Error parsing *roff command from file {F}\n"},
    {.name = "first line wins over MANROFFSEQ",
     .first_line = "'\\\" p\n",
     .manroffseq = "e",
     .expected = "(echo \".pl 11i\"; cat '{F}') | pic | nroff"},

    // Letters from -p.
    {.name = "-p ep: the page is not read",
     .first_line = nullptr,
     .directive = "ep",
     .expected = "(echo \".pl 11i\"; cat '{F}') | neqn | pic | nroff"},
    {.name = "-p ex: message 19, the first line adds behind neqn",
     .first_line = "'\\\" p\n",
     .directive = "ex",
     .expected = "(echo \".pl 11i\"; cat '{F}') | neqn | pic | nroff",
     .err = "Error parsing *roff command from command line.\n"},
    {.name = "-p empty: the formatter follows the frame",
     .first_line = nullptr,
     .directive = "",
     .expected = "(echo \".pl 11i\"; cat '{F}') | nroff"},

    // Letters from MANROFFSEQ.
    {.name = "MANROFFSEQ empty: the formatter follows the frame",
     .manroffseq = "",
     .expected = "(echo \".pl 11i\"; cat '{F}') | nroff"},
    {.name = "MANROFFSEQ pv with an empty VGRIND",
     .manroffseq = "pv",
     .expected = "(echo \".pl 11i\"; cat '{F}') | pic | vgrind | nroff"},
    {.name = "MANROFFSEQ q: message 18, then t",
     .manroffseq = "q",
     .expected = "(echo \".pl 11i\"; cat '{F}') | tbl | nroff",
     .err = "Error parsing MANROFFSEQ.  Using system defaults.\n"},
    {.name = "three failing sources",
     .first_line = "'\\\" ez\n",
     .manroffseq = "pz",
     .directive = "t?",
     .expected = "(echo \".pl 11i\"; cat '{F}') | tbl | neqn | pic | tbl | nroff",
     .err = "Error parsing *roff command from command line.\n"
            "Error parsing *roff command from file {F}\n"
            "Error parsing MANROFFSEQ.  Using system defaults.\n"},

    // Japanese pages.
    {.name = "Japanese: full language directory",
     .page = "ja_JP.eucJP/man1/x.1",
     .first_line = "'\\\" e\n",
     .japanese = "ja_JP.eucJP",
     .expected = "(echo \".pl 11i\"; cat '{F}') | jneqn | jnroff"},
    {.name = "Japanese: two-letter directory",
     .page = "ja/man1/x.1",
     .first_line = "'\\\" e\n",
     .japanese = "ja_JP.eucJP",
     .expected = "(echo \".pl 11i\"; cat '{F}') | jneqn | jnroff"},
    {.name = "Japanese: jman",
     .page = "jman/man1/x.1",
     .first_line = "'\\\" te\n",
     .japanese = "ja_JP.eucJP",
     .col = "col",
     .expected = "(echo \".pl 11i\"; cat '{F}') | tbl | jneqn | jnroff | col"},
    {.name = "Japanese language, German page",
     .page = "de/man1/x.1",
     .first_line = "'\\\" e\n",
     .japanese = "ja_JP.eucJP",
     .expected = "(echo \".pl 11i\"; cat '{F}') | neqn | nroff"},
    {.name = "Japanese language, -t",
     .page = "ja/man1/x.1",
     .first_line = "'\\\" e\n",
     .troff = 1,
     .japanese = "ja_JP.eucJP",
     .expected = "eqn {F} | troff"},
    {.name = "language of two letters only",
     .page = "ja/man1/x.1",
     .first_line = "'\\\" e\n",
     .japanese = "ja",
     .expected = "(echo \".pl 11i\"; cat '{F}') | jneqn | jnroff"},
    {.name = "long language compared by its first 14 characters",
     .page = "ja_JP.UTF-8@abZZZ/man1/x.1",
     .first_line = "'\\\" e\n",
     .japanese = "ja_JP.UTF-8@abcdefgh",
     .expected = "(echo \".pl 11i\"; cat '{F}') | jneqn | jnroff"},
    {.name = "not Japanese without is_japanese",
     .page = "jman/man1/x.1",
     .first_line = "'\\\" e\n",
     .expected = "(echo \".pl 11i\"; cat '{F}') | neqn | nroff"},

    // Compressed pages.
    {.name = "gzip page: read through its expander",
     .page = "man1/ls.1.gz",
     .first_line = "'\\\" e\n",
     .compress = "gzip",
     .expected = "(echo \".pl 11i\"; gzip -dc '{F}') | neqn | nroff"},
    {.name = "bzip2 page with -t: the expander starts the pipeline",
     .page = "man1/ls.1.bz2",
     .first_line = "'\\\" t\n",
     .compress = "bzip2",
     .troff = 1,
     .expected = "bzip2 -dc '{F}' | tbl | troff"},
    // The first line is read from the page's descriptor; only the stage that names it is refused.
    {.name = "compressed page with a blank: read, and the stage naming it refused",
     .page = "man1/a b.1.gz",
     .compress = "gzip",
     .expected = "/unsafe/"},

    // Pages that cannot be read, names that are refused.
    {.name = "missing page",
     .first_line = nullptr,
     .err = "fopen: No such file or directory\nCannot open man page {F}\n"},
    // An empty page has an empty first line, and its end of file is no read error.
    {.name = "empty page",
     .first_line = "",
     .expected = "(echo \".pl 11i\"; cat '{F}') | tbl | nroff"},
    {.name = "page name with a blank", .page = "man1/a b.1", .expected = kRefusalMarker},
    {.name = "page name with an apostrophe", .page = "man1/a'b.1", .expected = kRefusalMarker},

    // Debug messages.
    {.name = "debug: nonstandard width and letters from the page",
     .first_line = "'\\\" t\n",
     .line_length = 100,
     .debug = 2,
     .expected = "(echo \".ll 9.0i\"; echo \".nr LL 9.0i\"; echo \".pl 11i\"; cat '{F}') "
                 "| tbl | nroff",
     .err = "no cat page stored because of nonstandard line length\n"
            "parsing directive from file {F}\n"
            "found tbl(1) directive\n"},
    {.name = "debug: every source",
     .first_line = "'\\\" vx\n",
     .debug = 1,
     .manroffseq = "gz",
     .directive = "epy",
     .expected = "(echo \".pl 11i\"; cat '{F}') | neqn | pic | vgrind | grap | tbl | nroff",
     .err = "parsing directive from command line\n"
            "found eqn(1) directive\n"
            "found pic(1) directive\n"
            "Error parsing *roff command from command line.\n"
            "parsing directive from file {F}\n"
            "found vgrind(1) directive\n"
            "Error parsing *roff command from file {F}\n"
            "parsing directive from environment\n"
            "found grap(1) directive\n"
            "Error parsing MANROFFSEQ.  Using system defaults.\n"
            "using default preprocessor sequence\n"
            "found tbl(1) directive\n"},
};

TEST_F(RoffTest, MakeRoffCommand) {
  for (const RoffCase& c : kRoffCases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the fixture's settings and configuration.
    TearDown();
    SetUp();
    // Both endings get an expander so the gzip and bzip2 cases read their pages through one; SetUp
    // above has just cleared the previous case's lines.
    add_uncompressor(".gz", "gzip -dc");
    add_uncompressor(".bz2", "bzip2 -dc");
    set_key("CAT", c.cat);
    set_key("COL", c.col);
    set_key("TBL", c.tbl);
    settings::line_length = c.line_length;
    settings::do_troff = c.troff;
    settings::preformat = c.preformat;
    settings::debug = c.debug;
    if (c.japanese != nullptr) {
      settings::is_japanese = 1;
      settings::language = keep(c.japanese);
    }
    if (c.manpl != nullptr) setenv("MANPL", c.manpl, 1);
    if (c.manroffseq != nullptr) setenv("MANROFFSEQ", c.manroffseq, 1);
    if (c.directive != nullptr) settings::roff_directive = strdup(c.directive);

    const std::string file = dir_ / c.page;
    std::filesystem::create_directories(file.substr(0, file.rfind('/')));
    // Cases reuse page names such as man1/ls.1, so any earlier file is removed; a case with a null
    // first_line then finds no page at all.
    unlink(file.c_str());
    if (c.first_line != nullptr) {
      if (c.compress != nullptr) {
        // Written under the name without its last ending ("man1/ls.1.gz" becomes "man1/ls.1"); the
        // tool then puts the ending back.
        write_compressed(c.compress, file.substr(0, file.rfind('.')), c.first_line);
      } else {
        write_file(file, c.first_line);
      }
    }

    const Roff r = roff(file, c.terminal);
    const auto expand = [&](const char* text) {
      return replace_all(replace_all(text, "{F}", file), "{PE}", kPageEnd);
    };
    // A null expected means no command at all, as in the missing page case.
    EXPECT_EQ(r.built, c.expected != nullptr);
    if (c.expected != nullptr) {
      EXPECT_EQ(r.command, expand(c.expected));
    }
    EXPECT_EQ(r.err, expand(c.err));
  }
}

// An NROFF command nearly as long as the buffer cannot be appended after tbl and pic, so the
// formatter is left out, while col, which is set and follows t, still fits.
TEST_F(RoffTest, StageThatDoesNotFitIsLeftOut) {
  set_key("NROFF", std::string(kPipelineBufferSize - 30, 'n'));
  set_key("COL", "col");
  const std::string file = dir_ / "ls.1";
  write_file(file, "'\\\" tp\n");
  const Roff r = roff(file, false);
  EXPECT_EQ(r.command, "(echo \".pl 11i\"; cat '" + file + "') | tbl | pic | col");
  EXPECT_EQ(r.err, "");
}

TEST_F(RoffTest, PipelineFillsTheBufferExactly) {
  // "tbl " + file + NUL fills 8192 bytes: the stage is taken, the formatter no longer fits.
  settings::do_troff = 1;
  // One slash plus kPipelineBufferSize - 6 letters: the 4 bytes of "tbl ", kPipelineBufferSize - 5
  // bytes of path and the NUL make exactly kPipelineBufferSize.
  const std::string file = std::string("/").append(kPipelineBufferSize - 6, 'f');
  char buf[kPipelineBufferSize] = "";
  EXPECT_EQ(parse_roff_directive("t", file.c_str(), buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), "tbl " + file);
  // One byte more and the first stage does not fit either: nothing was added.
  const std::string longer = file + "g";
  buf[0] = '\0';
  EXPECT_EQ(parse_roff_directive("t", longer.c_str(), buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "");
}

TEST_F(RoffTest, StartCommandLongerThanTheBufferEndsTheRun) {
  // The page need not exist: the length is checked before the page is read.
  const std::string file = std::string("/").append(kPipelineBufferSize, 'x');
  // A path of kPipelineBufferSize + 1 characters ends the run with status 1 and nothing on
  // standard error; the streams are redirected inside the child that EXPECT_EXIT starts.
  EXPECT_EXIT(
      {
        StandardStreams streams(false);
        const owned_text command(make_roff_command("/tree", file.c_str()));
      },
      testing::ExitedWithCode(1), "^$");
  // Just within: 8191 characters.
  const std::string frame = "(echo \".pl 11i\"; cat '')";
  // The frame with an empty name plus this path is kPipelineBufferSize - 1 characters, so with the
  // NUL it just fits. The page does not exist, so the call fails on opening it instead of exiting.
  const std::string fits = std::string("/").append(kPipelineBufferSize - 1 - frame.size() - 1, 'x');
  const Roff r = roff(fits, false);
  EXPECT_FALSE(r.built);
  EXPECT_NE(r.err.find("Cannot open man page /xxx"), std::string::npos);
}

// ultimate_source over a fixture tree. {D} stands for the tree.
class UltimateSourceTest : public RoffTest {
 protected:
  // Builds the tree of pages, .so chains, loops and non-regular files that FollowsSoLines walks,
  // then makes it the working directory so the relative-name cases resolve inside it.
  void SetUp() override {
    RoffTest::SetUp();
    const std::string& d = dir_.path();
    for (const char* sub : {"man1", "man3", "extra", "man1Z"}) mkdir((d + "/" + sub).c_str(), 0755);
    const struct {
      const char* name;
      std::string text;
    } files[] = {
        {"man3/printf.3", ".TH PRINTF 3\n"},
        {"man1/printf.3", ".TH PRINTF 3 local\n"},
        {"man1/plain.1", ".TH PLAIN 1\n"},
        {"man1/inc3.1", ".so man3/printf.3\n"},
        {"man1/incsame.1", ".so printf.3\n"},
        {"extra/inc.1", ".so man3/printf.3\n"},
        {"extra/printf.3", ".TH PRINTF 3 extra\n"},
        {"man1/sort.1", ".sort\n"},
        {"man1/rt", "text\n"},
        {"man1/tab.1", ".so\t  man3/printf.3\tand more\n"},
        {"man1/c1.1", ".so man1/c2.1\n"},
        {"man1/c2.1", ".so man3/printf.3\n"},
        {"man1/bad.1", ".so man1/nothere.1\n"},
        {"man1/gzinc.1", ".so man1/zipped.1\n"},
        {"man1/self.1", ".so man1/self.1\n"},
        {"man1/ping.1", ".so man1/pong.1\n"},
        {"man1/pong.1", ".so ping.1\n"},
        {"man1/empty.1", ""},
        {"man1/long.1", ".so " + std::string(520, 'x') + "\n"},
        {"man1/evil.1", ".so man1/x$(touch${IFS}pwned).1.gz\n"},
        {"top.1", ".so man3/printf.3\n"},
        {"man1/sofifo.1", ".so man1/fifo.1\n"},
        {"man1/sozfifo.1", ".so man1/zfifo.1.gz\n"},
        {"man1/sorand.1", ".so man1/rand.1\n"},
    };
    for (const auto& f : files) write_file(d + "/" + f.name, f.text);
    // What is no regular file: a fifo (plain and with an expander's ending), a link to a device.
    ASSERT_EQ(mkfifo((d + "/man1/fifo.1").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((d + "/man1/zfifo.1.gz").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", (d + "/man1/rand.1").c_str()), 0);
    // l0 to l16 each include the next and l17 is a real page, so starting at l1 takes sixteen
    // links and starting at l0 seventeen, one more than the walk accepts.
    for (int i = 0; i < 17; ++i) {
      write_file(d + "/man1/l" + std::to_string(i) + ".1",
                 ".so man1/l" + std::to_string(i + 1) + ".1\n");
    }
    write_file(d + "/man1/l17.1", ".TH L 1\n");
    write_compressed("gzip", d + "/man1/zipped.1", ".TH ZIPPED 1\n");
    write_compressed("gzip", d + "/man1/zinc.1", ".so man3/printf.3\n");
    write_compressed("gzip", d + "/man1/a b.1", ".so man3/printf.3\n");
    write_compressed("bzip2", d + "/man1/a.1", ".so man1/b.1\n");
    write_compressed("bzip2", d + "/man1/b.1", ".TH B 1\n");
    write_compressed("gzip", d + "/man1Z/ls", ".so man1/other\n");
    // gzip wrote man1Z/ls.gz; renaming it back leaves compressed data under a name without a dot.
    ASSERT_EQ(rename((d + "/man1Z/ls.gz").c_str(), (d + "/man1Z/ls").c_str()), 0);
    ASSERT_EQ(chdir(d.c_str()), 0);
  }

 private:
  kit_test::scoped_cwd cwd_;
};

// A .so target with a directory is resolved against the directory above the including page's own,
// so {D}/man1/inc3.1 names {D}/man3/printf.3; a bare name resolves against the page's own
// directory. Self inclusion, mutual inclusion, more than sixteen links, a target too long, and a
// relative page with no directory left all give null without a message.
TEST_F(UltimateSourceTest, FollowsSoLines) {
  const struct {
    const char* name;
    const char* start;
    bool uncompressors;
    const char* expected;  // null: absent
    const char* err = "";
    const char* dohp = nullptr;
  } cases[] = {
      {"plain page", "{D}/man1/plain.1", false, "{D}/man1/plain.1"},
      {"include from another section", "{D}/man1/inc3.1", false, "{D}/man3/printf.3"},
      {"include without a directory", "{D}/man1/incsame.1", false, "{D}/man1/printf.3"},
      {"include from a directory not named man", "{D}/extra/inc.1", false, "{D}/extra/printf.3"},
      {"no separator needed after .so", "{D}/man1/sort.1", false, "{D}/man1/rt"},
      {"blanks and tabs around the target", "{D}/man1/tab.1", false, "{D}/man3/printf.3"},
      {"directory ending in /.", "{D}/man1/./inc3.1", false, "{D}/man3/printf.3"},
      {"chain of two", "{D}/man1/c1.1", false, "{D}/man3/printf.3"},
      {"relative names", "man1/inc3.1", false, "man3/printf.3"},
      {"target missing", "{D}/man1/bad.1", false, nullptr,
       "fopen: No such file or directory\nCannot open man page {D}/man1/nothere.1\n"},
      {"target missing, .gz tried", "{D}/man1/bad.1", true, nullptr,
       "fopen: No such file or directory\nCannot open man page {D}/man1/nothere.1.gz\n"},
      {"target only compressed", "{D}/man1/gzinc.1", true, "{D}/man1/zipped.1.gz"},
      {"target only compressed, no expander for .gz", "{D}/man1/gzinc.1", false, nullptr,
       "fopen: No such file or directory\nCannot open man page {D}/man1/zipped.1\n"},
      {"compressed page includes a plain one", "{D}/man1/zinc.1.gz", true, "{D}/man3/printf.3"},
      {"bzip2 chain takes the ending of the first page", "{D}/man1/a.1.bz2", false,
       "{D}/man1/b.1.bz2"},
      {"bzip2 chain with uncompressor lines", "{D}/man1/a.1.bz2", true, "{D}/man1/b.1.bz2"},
      {"compressed plain page", "{D}/man1/zipped.1.gz", true, "{D}/man1/zipped.1.gz"},
      // Every page is read from its descriptor: its name never reaches the shell.
      {"compressed page whose name has a blank", "{D}/man1/a b.1.gz", true, "{D}/man3/printf.3"},
      {"target the shell would expand", "{D}/man1/evil.1", true, nullptr,
       "fopen: No such file or directory\n"
       "Cannot open man page {D}/man1/x$(touch${IFS}pwned).1.gz\n"},
      {"self inclusion", "{D}/man1/self.1", false, nullptr},
      {"two pages including each other", "{D}/man1/ping.1", false, nullptr},
      {"sixteen links", "{D}/man1/l1.1", false, "{D}/man1/l17.1"},
      {"seventeen links", "{D}/man1/l0.1", false, nullptr},
      {"target too long", "{D}/man1/long.1", false, nullptr},
      {"no directory left", "top.1", false, nullptr},
      {"missing page", "{D}/man1/missing.1", false, nullptr,
       "fopen: No such file or directory\nCannot open man page {D}/man1/missing.1\n"},
      // An empty page includes nothing: it is its own text.
      {"empty page", "{D}/man1/empty.1", false, "{D}/man1/empty.1"},
      // Only a regular file is a page: a fifo or a device is a failed link, never waited on.
      {"target a fifo", "{D}/man1/sofifo.1", false, nullptr,
       "Cannot open man page {D}/man1/fifo.1\n"},
      {"target a compressed fifo", "{D}/man1/sozfifo.1", true, nullptr,
       "Cannot open man page {D}/man1/zfifo.1.gz\n"},
      {"target a link to a device", "{D}/man1/sorand.1", false, nullptr,
       "Cannot open man page {D}/man1/rand.1\n"},
      {"page a fifo", "{D}/man1/fifo.1", false, nullptr, "Cannot open man page {D}/man1/fifo.1\n"},
      {"chain from a name without a dot", "man1Z/ls", true, nullptr,
       "fopen: No such file or directory\nCannot open man page man1/other\n", "Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no uncompressor lines and adds .gz, .bz2 and the bare ending Z only
    // when it asks for them.
    clear_uncompressors();
    if (c.uncompressors) {
      add_uncompressor(".gz", "gzip -dc");
      add_uncompressor(".bz2", "bzip2 -dc");
      add_uncompressor("Z", "gzip -dc");
    }
    // dohp comes from keep since it is not released; only the man1Z case sets it.
    settings::dohp = c.dohp != nullptr ? keep(c.dohp) : nullptr;
    const auto expand = [&](const char* text) { return replace_all(text, "{D}", dir_.path()); };
    std::string start = expand(c.start);
    testing::internal::CaptureStderr();
    // start is passed as a writable buffer. A found page comes back as a separate allocation,
    // which is checked below to differ from start and freed at the end of the case.
    char* got = ultimate_source(start.data());
    const std::string err = without_fgets_error(testing::internal::GetCapturedStderr());
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_NE(got, start.data());
      EXPECT_EQ(std::string(got), expand(c.expected));
    }
    EXPECT_EQ(err, expand(c.err));
    free(got);
  }
  // No file named pwned exists after the walk, so the command substitution in evil.1's target was
  // never run.
  EXPECT_FALSE(kit_test::exists(dir_ / "pwned"));
  EXPECT_FALSE(kit_test::exists(dir_ / "man1/pwned"));
}

// A name of exactly kPipelineBufferSize characters comes back as an owned copy with nothing
// printed. One character shorter, the name is opened, fopen fails with the too-long error, and the
// result is null.
TEST_F(RoffTest, UltimateSourceGivesBackAVeryLongName) {
  std::string name(kPipelineBufferSize, 'x');
  // A copy the caller owns, never the argument itself.
  char* same = ultimate_source(name.data());
  EXPECT_NE(same, name.data());
  EXPECT_EQ(same != nullptr ? std::string(same) : "(null)", name);
  free(same);
  name.pop_back();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ultimate_source(name.data()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fopen: File name too long\nCannot open man page " + name + "\n");
}

// The pipeline through real groff: the same formatted page under bash and under dash, and as man
// runs it whatever the login shell (bash, dash, tcsh), equal to the page formatted from a file
// holding the same requests.
TEST_F(RoffTest, FormatsThroughGroffUnderEveryShell) {
  // The page starts with the t marker and holds a table and backslash escapes, so both tbl and the
  // escapes shape the output compared below.
  const std::string page =
      "'\\\" t\n"
      ".TH TABBY 1 2024-05-01 kit \"Kit Manual\"\n"
      ".SH NAME\n"
      "tabby \\- a page with a table\n"
      ".SH DESCRIPTION\n"
      "Backslashes \\e and escapes \\(em reach the formatter.\n"
      ".TS\n"
      "box;\n"
      "l l.\n"
      "one\ttwo\n"
      "three\tfour\n"
      ".TE\n"
      ".SH SEE ALSO\n"
      "nothing at all\n";
  // A fixed PATH and the C locale keep the formatted output independent of the caller's
  // environment.
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C"};
  const auto sh = [&](const char* shell, const std::string& command) {
    const auto r = kit_test::run({.program = shell, .argv = {shell, "-c", command}, .env = env});
    EXPECT_EQ(r.status, 0) << shell << ": " << command << "\n" << r.err;
    return r.out;
  };
  // The pipeline as man runs it, in the page's tree, with SHELL naming `shell`.
  const auto by_man = [&](const char* shell, const std::string& command) {
    // SHELL names the shell under test while PATH, LANG and LC_ALL match the direct runs.
    // reset_wincmds_for_tests runs before and after so that state set under one shell does not
    // carry into the next.
    kit_test::scoped_env use{"SHELL", shell};
    kit_test::scoped_env path{"PATH", "/usr/bin:/bin"};
    kit_test::scoped_env lang{"LANG", "C"};
    kit_test::scoped_env all{"LC_ALL", std::nullopt};
    reset_wincmds_for_tests();
    const std::string out = dir_ / "by_man";
    // The pipeline's output goes to a file through this descriptor; O_CLOEXEC closes it in any
    // program exec'd unless it was first duplicated onto another number.
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const pipeline_status status =
        do_pipeline_command(command.c_str(), {.directory = dir_.path().c_str(), .output = fd});
    close(fd);
    reset_wincmds_for_tests();
    EXPECT_TRUE(status.succeeded()) << shell;
    return read_file(out);
  };
  // Real commands replace the fixture's short names; -Tutf8 -mandoc give nroff a fixed device and
  // macro package.
  set_key("CAT", "cat");
  set_key("TBL", "tbl");
  set_key("NROFF", "nroff -Tutf8 -mandoc");
  add_uncompressor(".gz", "gzip -dc");

  const struct {
    const char* name;
    bool compressed;
    int line_length;
    const char* requests;
    const char* frame;
  } cases[] = {
      {"plain page", false, 80, ".pl 1100i\n", "(echo \".pl 1100i\"; cat '{F}'{PE})"},
      {"wide compressed page", true, 100, ".ll 9.0i\n.nr LL 9.0i\n.pl 1100i\n",
       "(echo \".ll 9.0i\"; echo \".nr LL 9.0i\"; echo \".pl 1100i\"; gzip -dc '{F}'{PE})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::line_length = c.line_length;
    // Created on the first pass; on the second pass mkdir fails on the existing directory, and the
    // result is ignored.
    mkdir((dir_ / "man1").c_str(), 0755);
    std::string file = dir_ / "man1/tabby.1";
    if (c.compressed) {
      write_compressed("gzip", file, page);
      file += ".gz";
    } else {
      write_file(file, page);
    }
    // With terminal true the frame carries .pl 1100i and the page-end requests.
    const Roff r = roff(file, true);
    ASSERT_TRUE(r.built) << r.err;
    const std::string by_hand = replace_all(replace_all(c.frame, "{F}", file), "{PE}", kPageEnd) +
                                " | tbl | nroff -Tutf8 -mandoc";
    EXPECT_EQ(r.command, by_hand);

    // Both shells run the command from inside the tree; equal output shows that the frame means
    // the same thing to each.
    const std::string under_bash = sh("/bin/bash", "(cd " + dir_.path() + " && " + r.command + ")");
    const std::string under_dash = sh("/bin/dash", "(cd " + dir_.path() + " && " + r.command + ")");
    EXPECT_EQ(under_bash, under_dash);
    // by_man runs the same command through do_pipeline_command with SHELL set to bash, sh and tcsh
    // in turn, and each result must match the bash output.
    for (const char* shell : {"/bin/bash", "/bin/sh", "/bin/tcsh"})
      EXPECT_EQ(by_man(shell, r.command), under_bash) << shell;

    // The requests written into the input by hand, without any shell builtin in between.
    write_file(dir_ / "input.roff", std::string(c.requests) + page + ".\\\"\n.pl \\n(nlu+10\n");
    // The reference output: the frame's requests, the page and the two page-end lines (the same
    // ones the echo frame below emits) written into one file and formatted with no echo in
    // between.
    const std::string from_file =
        sh("/bin/sh", "tbl " + (dir_ / "input.roff") + " | nroff -Tutf8 -mandoc");
    EXPECT_EQ(under_bash, from_file);

    EXPECT_NE(under_bash.find("TABBY(1)"), std::string::npos);
    EXPECT_NE(under_bash.find("three"), std::string::npos);
    EXPECT_NE(under_bash.find("Kit Manual"), std::string::npos);
    // The page ends at its footer: the last page is cut to its text.
    EXPECT_NE(under_bash.rfind("TABBY(1)\n"), std::string::npos);
    ASSERT_GT(under_bash.size(), 9u);
    // The last nine bytes are the footer's "TABBY(1)" plus its newline, so nothing follows the
    // footer.
    EXPECT_EQ(under_bash.substr(under_bash.size() - 9), "TABBY(1)\n");
    // Removed so the next case, which writes the compressed page, does not also find the plain
    // one.
    unlink(file.c_str());
  }
  // The frame as an echo line would lose the page end under dash: the comparison above tells.
  write_file(dir_ / "man1/tabby.1", page);
  // Writes the page end with echo. dash's builtin echo interprets backslash escapes while bash's
  // does not by default, so the two outputs must differ.
  const std::string echo_frame =
      "(echo \".pl 1100i\"; cat man1/tabby.1; echo \".\\\\\\\"\"; "
      "echo \".pl \\n(nlu+10\") | tbl | nroff -Tutf8 -mandoc";
  EXPECT_NE(sh("/bin/bash", "cd " + dir_.path() + " && " + echo_frame),
            sh("/bin/dash", "cd " + dir_.path() + " && " + echo_frame));
}

}  // namespace

/*
 * Tests the option parser by running whole command lines through it from a restart and comparing
 * four things: what each call returned, where optind ended, how argv was reordered, and what was
 * written on stderr. parse_all calls getopt_long until it returns -1 and folds each result, optarg
 * and optopt into one string. arg_vector owns the words so the parser can permute its pointer
 * array. The fixture resets POSIXLY_CORRECT and opterr around each test, and TearDown also resets
 * the message style; all three are global state the parser reads. Separate tests cover opterr,
 * flag pointers, a null program name, restarts on new vectors and staying within argc.
 */
#include "getopt/getopt_long.h"
#include "getopt/tests/test_tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kit_getopt {
namespace {

using namespace test_tables;

// One name is another's prefix; two aliases act alike.
const option kPrefixLong[] = {
    {"verbose", kNoArgument, nullptr, 'v'},
    {"verbatim", kNoArgument, nullptr, 't'},
    {"verb", kNoArgument, nullptr, 'x'},
    {"color", kNoArgument, nullptr, 'c'},
    {"colour", kNoArgument, nullptr, 'c'},
    {"level", kOptionalArgument, nullptr, 'l'},
    {nullptr, 0, nullptr, 0},
};

// Printable characters other than space show as themselves and everything else as its number: '?'
// gives "?", result 1 gives "1", optopt 0 gives "0", and a long option's val 1000 gives "1000".
std::string show_value(int value) {
  if (value > ' ' && value < 127) return std::string(1, static_cast<char>(value));
  return std::to_string(value);
}

// A vector the parser may permute, owning its words.
struct arg_vector {
  // words owns the strings; pointers is the argv the parser sees and may reorder, with one extra
  // entry for the null terminator.
  std::vector<std::string> words;
  std::vector<char*> pointers;

  explicit arg_vector(const std::vector<std::string>& list, bool null_program = false)
      : words(list) {
    for (auto& word : words) pointers.push_back(word.data());
    // The entry is nulled only after the words are built, so argc still counts the program slot.
    if (null_program) pointers[0] = nullptr;
    pointers.push_back(nullptr);
  }
  // Counts the words, not the terminator, so argc is unchanged when a test nulls an entry of
  // pointers.
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return pointers.data(); }
  // Reads pointers rather than words, so it shows argv in the order the parser left it; null
  // entries print as "(null)" and empty words as "''", e.g. {"prog", "-v", ""} gives "prog -v ''".
  std::string joined() const {
    std::string out;
    for (size_t i = 0; i + 1 < pointers.size(); ++i) {
      if (i > 0) out += ' ';
      const char* word = pointers[i];
      out += word == nullptr ? "(null)" : *word == '\0' ? "''" : word;
    }
    return out;
  }
};

struct outcome {
  // Results are joined by spaces, with "=optarg" when the call set optarg and "!optopt" after a
  // '?' or ':' result.
  std::string results;  // "v", "m=644", "?!z" (optopt after '!'), ...
  // optind after the final -1, which the parser points at the first operand.
  int end_index;
  std::string argv;
  std::string err;
};

// Parses until -1 from a restart and records every result.
outcome parse_all(arg_vector& args, const char* shortopts, const option* longopts,
                  int* longindex = nullptr) {
  // optind 0 forces a full restart, so a half-read group, another vector or an old POSIXLY_CORRECT
  // reading cannot carry over from an earlier case; optopt is cleared so a stale value cannot
  // match.
  optind = 0;
  optopt = 0;
  std::string results;
  testing::internal::CaptureStderr();
  // The cap of 64 calls stops a parse that never reaches -1, so it fails the comparison instead of
  // hanging.
  for (int calls = 0; calls < 64; ++calls) {
    const int c = getopt_long(args.argc(), args.argv(), shortopts, longopts, longindex);
    if (c == -1) break;
    if (!results.empty()) results += ' ';
    results += show_value(c);
    // The parser clears optarg at the start of every call, so "=" appears only when this result
    // set it; for result 1 it holds the operand, as in "1=a".
    if (optarg != nullptr) results.append("=").append(optarg);
    if (c == '?' || c == ':') results.append("!").append(show_value(optopt));
  }
  // Every message written during the whole parse, compared byte for byte with the expected text.
  std::string err = testing::internal::GetCapturedStderr();
  return {results, optind, args.joined(), err};
}

class GetoptLongTest : public testing::Test {
 protected:
  void SetUp() override {
    // The parser reads the environment only on a restart, so the variable must be settled before
    // parse_all restarts it.
    unsetenv("POSIXLY_CORRECT");
    opterr = 1;
  }
  void TearDown() override {
    unsetenv("POSIXLY_CORRECT");
    opterr = 1;
    // set_diagnostics changes a global the parser keeps, so a test that picks the at-end style
    // would otherwise leak it into later tests.
    set_diagnostics(diagnostics::quoted_option);
  }
};

struct parse_case {
  const char* label;
  diagnostics style;
  bool posixly_correct;
  const char* shortopts;
  const option* longopts;
  std::vector<std::string> args;  // after the program name "prog"
  const char* results;
  int end_index;
  // When empty, the expected argv is the vector as it was before parsing.
  const char* argv_after;  // "" when argv is left as given
  // The exact stderr text, or "" when nothing may be written.
  const char* err;
};

// The two message styles: the option quoted inside the text, or at the end after " -- ".
constexpr diagnostics Q = diagnostics::quoted_option;
// Short names keep each case on few lines.
constexpr diagnostics E = diagnostics::option_at_end;

// clang-format off
const parse_case kCases[] = {
    // Permutation, argument forms, abbreviations.
    {"operands move behind options", Q, false, kWideShort, kWideLong,
     {"a", "-m", "644", "b", "--verbose", "c"},
     "m=644 v", 4, "prog -m 644 --verbose a b c", ""},
    {"grouped and attached short options", Q, false, kWideShort, kWideLong,
     {"-vm644", "-g", "wheel", "x"},
     "v m=644 g=wheel", 4, "", ""},
    {"required argument attached or next word, even a dash word", Q, false, kWideShort,
     kWideLong, {"--mode=0644", "--owner", "root", "-m", "-v", "--group", "--"},
     "m=0644 o=root m=-v g=--", 8, "", ""},
    {"unique prefixes", Q, false, kWideShort, kWideLong,
     {"--st", "--su=.bak", "--verb", "--vers", "--t", "dir", "--h", "--b"},
     "s S=.bak v 1001 t=dir 1000 b", 9, "", ""},
    {"optional argument only attached", Q, false, kWideShort, kWideLong,
     {"--backup", "numbered", "--backup=simple", "--backup=", "--ba=t"},
     "b b=simple b= b=t", 5, "prog --backup --backup=simple --backup= --ba=t numbered", ""},
    {"optional short argument only attached", Q, false, "l::", nullptr,
     {"-l", "x", "-ly"},
     "l l=y", 3, "prog -l -ly x", ""},
    {"exact name wins, even after an ambiguity", Q, false, "", kPrefixLong,
     {"--verb", "--verbo", "--verba", "--ver"},
     "x v t ?!0", 5, "", "prog: option `--ver' is ambiguous\n"},
    {"aliases alike are one option", Q, false, "", kPrefixLong,
     {"--col"},
     "c", 2, "", ""},
    {"double dash ends options", Q, false, kWideShort, kWideLong,
     {"a", "-v", "--", "-s", "b"},
     "v", 3, "prog -v -- a -s b", ""},
    {"double dash at the very end", Q, false, kWideShort, kWideLong,
     {"a", "-v", "--"},
     "v", 3, "prog -v -- a", ""},
    {"lone dash and empty words are operands", Q, false, kWideShort, kWideLong,
     {"-", "", "-v"},
     "v", 2, "prog -v - ''", ""},
    {"POSIXLY_CORRECT stops at the first operand", Q, true, kWideShort, kWideLong,
     {"-v", "a", "-s"},
     "v", 2, "", ""},
    {"plus stops at the first operand", Q, false, "+v", nullptr,
     {"a", "-v"},
     "", 1, "", ""},
    {"minus returns operands in order", Q, false, "-v", nullptr,
     {"a", "-v", "--", "b"},
     "1=a v", 4, "", ""},
    {"no long table: a double dash word is short options", Q, false, "f", nullptr,
     {"--f"},
     "?!- f", 2, "", "prog: invalid option -- -\n"},

    // The option quoted inside the message.
    {"ambiguous prefixes", Q, false, kWideShort, kWideLong,
     {"--s", "--v=1", "--ver", "f"},
     "?!0 ?!0 ?!0", 4, "",
     "prog: option `--s' is ambiguous\n"
     "prog: option `--v=1' is ambiguous\n"
     "prog: option `--ver' is ambiguous\n"},
    {"argument to an option that takes none", Q, false, kWideShort, kWideLong,
     {"--verb=yes", "--help=1"},
     "?!v ?!1000", 3, "",
     "prog: option `--verbose' doesn't allow an argument\n"
     "prog: option `--help' doesn't allow an argument\n"},
    {"unrecognized long option shows all after the dashes", Q, false, kWideShort, kWideLong,
     {"--frob=1", "a"},
     "?!0", 2, "", "prog: unrecognized option `--frob=1'\n"},
    {"long option without its argument, as typed", Q, false, kWideShort, kWideLong,
     {"a", "--mo"},
     "?!m", 2, "prog --mo a", "prog: option `--mo' requires an argument\n"},
    {"invalid short option", Q, false, kWideShort, kWideLong,
     {"-vz"},
     "v ?!z", 2, "", "prog: invalid option -- z\n"},
    {"illegal short option under POSIXLY_CORRECT", Q, true, kWideShort, kWideLong,
     {"-z"},
     "?!z", 2, "", "prog: illegal option -- z\n"},
    {"colon is never an option", Q, false, kWideShort, kWideLong,
     {"-:"},
     "?!:", 2, "", "prog: invalid option -- :\n"},
    {"short option without its argument", Q, false, kWideShort, kWideLong,
     {"-vm"},
     "v ?!m", 2, "", "prog: option requires an argument -- m\n"},
    {"odd words: empty names and triple dash", Q, false, kWideShort, kWideLong,
     {"--=", "--=x", "---x"},
     "?!0 ?!0 ?!0", 4, "",
     "prog: unrecognized option `--='\n"
     "prog: unrecognized option `--=x'\n"
     "prog: unrecognized option `---x'\n"},
    {"leading colon: quiet, colon for a missing argument", Q, false, ":m:", kWideLong,
     {"-z", "--bogus", "--mode"},
     "?!z ?!0 :!m", 4, "", ""},
    {"leading colon after plus", Q, false, "+:m:", nullptr,
     {"-m"},
     ":!m", 2, "", ""},

    // The option at the end of the message.
    {"at end: ordinary command line", E, false, kQueryShort, kQueryLong,
     {"-s", "1,8", "ls", "--pa", "-W", "--pre", "-?"},
     "s=1,8 w W F ?!0", 7, "prog -s 1,8 --pa -W --pre -? ls", ""},
    {"at end: unknown short option", E, false, kQueryShort, kQueryLong,
     {"-z"},
     "?!z", 2, "", "prog: unknown option -- z\n"},
    {"at end: unknown short option, POSIXLY_CORRECT", E, true, kQueryShort, kQueryLong,
     {"-z"},
     "?!z", 2, "", "prog: unknown option -- z\n"},
    {"at end: unknown long option without its value", E, false, kQueryShort, kQueryLong,
     {"--zork=1", "--zork", "--=x"},
     "?!0 ?!0 ?!0", 4, "",
     "prog: unknown option -- zork\n"
     "prog: unknown option -- zork\n"
     "prog: unknown option -- \n"},
    {"at end: ambiguous long option as typed", E, false, kQueryShort, kQueryLong,
     {"--p=x", "--p"},
     "?!0 ?!0", 3, "",
     "prog: ambiguous option -- p\n"
     "prog: ambiguous option -- p\n"},
    {"at end: short option without its argument", E, false, kQueryShort, kQueryLong,
     {"-M"},
     "?!M", 2, "", "prog: option requires an argument -- M\n"},
    {"at end: argument to an option that takes none", E, false, kQueryShort, kQueryLong,
     {"--help=x", "--he="},
     "?!h ?!h", 3, "",
     "prog: option doesn't take an argument -- help\n"
     "prog: option doesn't take an argument -- he\n"},
    {"at end, small table: ordinary command line", E, false, kSmallShort, kSmallLong,
     {"--reader", "2", "x", "-c", "drv", "--w", "--verb"},
     "r=2 c=drv w v", 7, "prog --reader 2 -c drv --w --verb x", ""},
    {"at end, small table: long option without its argument", E, false, kSmallShort, kSmallLong,
     {"--rea"},
     "?!r", 2, "", "prog: option requires an argument -- rea\n"},
    {"at end, small table: help is unknown", E, false, kSmallShort, kSmallLong,
     {"-h", "--help"},
     "?!h ?!0", 3, "",
     "prog: unknown option -- h\n"
     "prog: unknown option -- help\n"},
};
// clang-format on

TEST_F(GetoptLongTest, TableOfCommandLines) {
  for (const parse_case& test : kCases) {
    SCOPED_TRACE(test.label);
    // An empty value still counts as set, because the parser only checks that getenv returns
    // non-null.
    if (test.posixly_correct)
      setenv("POSIXLY_CORRECT", "", 1);
    else
      unsetenv("POSIXLY_CORRECT");
    set_diagnostics(test.style);
    std::vector<std::string> words{"prog"};
    words.insert(words.end(), test.args.begin(), test.args.end());
    arg_vector args(words);
    // Captured before parsing so that an empty argv_after compares against the unchanged vector.
    const std::string before = args.joined();
    const outcome got = parse_all(args, test.shortopts, test.longopts);
    EXPECT_EQ(got.results, test.results);
    EXPECT_EQ(got.end_index, test.end_index);
    EXPECT_EQ(got.argv, *test.argv_after == '\0' ? before : std::string(test.argv_after));
    EXPECT_EQ(got.err, test.err);
  }
}

TEST_F(GetoptLongTest, OpterrZeroSilencesEveryMessage) {
  // With opterr 0 nothing is written in either style, yet results and optopt stay as before, e.g.
  // "--verbose=1" still gives '?' with optopt 'v'.
  for (diagnostics style : {Q, E}) {
    set_diagnostics(style);
    opterr = 0;
    arg_vector args({"prog", "-z", "--s", "--verbose=1", "--bogus", "-vm"});
    const outcome got = parse_all(args, kWideShort, kWideLong);
    EXPECT_EQ(got.results, "?!z ?!0 ?!v ?!0 v ?!m");
    EXPECT_EQ(got.err, "");
  }
}

TEST_F(GetoptLongTest, FlagPointerAndLongIndex) {
  // Receives val through the table's flag pointer.
  int flag = 0;
  const option table[] = {
      {"quiet", kNoArgument, &flag, 7},
      {"name", kRequiredArgument, nullptr, 'n'},
      {nullptr, 0, nullptr, 0},
  };
  int index = -1;
  arg_vector args({"prog", "--qu", "--name=x"});
  optind = 0;
  // "--qu" is a unique prefix of "quiet", which has a flag, so the parser stores 7 in flag,
  // returns 0 and reports index 0.
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "", table, &index), 0);
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(index, 0);
  // The required argument comes attached after '=', so optarg points into the word itself.
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "", table, &index), 'n');
  EXPECT_EQ(index, 1);
  EXPECT_STREQ(optarg, "x");
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "", table, &index), -1);
}

// A null program name shows as "", and an empty vector ends at once without reading argv[0].
TEST_F(GetoptLongTest, MissingProgramName) {
  // The null argv[0] makes every message start with an empty program name, so the text begins with
  // ": ".
  arg_vector args({"prog", "-z"}, /*null_program=*/true);
  EXPECT_EQ(parse_all(args, kWideShort, kWideLong).err, ": invalid option -- z\n");

  // The array holds only the terminator; with argc 0 the parser returns -1 and sets optind to 0
  // before it looks at argv[0].
  char* empty[] = {nullptr};
  optind = 0;
  EXPECT_EQ(getopt_long(0, empty, kWideShort, kWideLong, nullptr), -1);
  EXPECT_EQ(optind, 0);
  optind = 0;
  // A null argv is treated as argc 0 and gives the same result.
  EXPECT_EQ(getopt_long(0, nullptr, kWideShort, kWideLong, nullptr), -1);
}

// man reads its default options from a second vector after its command line.
TEST_F(GetoptLongTest, RestartOnSecondVector) {
  set_diagnostics(E);
  arg_vector first({"man", "a", "-vd", "b"});
  optind = 0;
  // Returns 'v' while 'd' of "-vd" is still pending.
  EXPECT_EQ(getopt_long(first.argc(), first.argv(), kQueryShort, kQueryLong, nullptr), 'v');
  // Abandoned in the middle of "-vd": nothing of it may leak into the next vector.
  setenv("POSIXLY_CORRECT", "1", 1);
  arg_vector second({"dummy", "-a", "x", "-c"});
  // parse_all restarts with optind 0, which rereads POSIXLY_CORRECT, so parsing stops at the
  // operand "x": the only result is "a" and optind ends at 2.
  const outcome got = parse_all(second, kQueryShort, kQueryLong);
  EXPECT_EQ(got.results, "a");  // POSIXLY_CORRECT is read anew on restart
  EXPECT_EQ(got.end_index, 2);

  // Setting optind to 1 on a new vector works too.
  unsetenv("POSIXLY_CORRECT");
  arg_vector third({"dummy", "y", "-tc"});
  optind = 0;
  // 't' leaves 'c' of "-tc" pending on this vector.
  EXPECT_EQ(getopt_long(third.argc(), third.argv(), kQueryShort, kQueryLong, nullptr), 't');
  arg_vector fourth({"dummy", "-a"});
  // A different vector starts the parser anew even without optind 0, so the pending 'c' is dropped
  // and "-a" is read.
  optind = 1;
  EXPECT_EQ(getopt_long(fourth.argc(), fourth.argv(), kQueryShort, kQueryLong, nullptr), 'a');
  EXPECT_EQ(getopt_long(fourth.argc(), fourth.argv(), kQueryShort, kQueryLong, nullptr), -1);
  // After "-a" the vector holds no more words, so optind ends at argc, 2.
  EXPECT_EQ(optind, 2);

  // Moving optind by hand drops the rest of a group.
  arg_vector fifth({"dummy", "-ta", "-c"});
  optind = 0;
  EXPECT_EQ(getopt_long(fifth.argc(), fifth.argv(), kQueryShort, kQueryLong, nullptr), 't');
  // The parser left optind at 1 with 'a' still pending; since 2 differs from where the last call
  // left optind, the rest of the group is dropped and "-c" is read next.
  optind = 2;
  EXPECT_EQ(getopt_long(fifth.argc(), fifth.argv(), kQueryShort, kQueryLong, nullptr), 'c');
}

// Words past a null entry or past argc are never read.
TEST_F(GetoptLongTest, StaysWithinTheVector) {
  arg_vector args({"prog", "-v", "x", "-s"});
  // The parser counts entries only up to this null, so "-s" is never seen and parsing ends with
  // optind at 2.
  args.pointers[2] = nullptr;  // a stray null entry ends the vector
  const outcome got = parse_all(args, kWideShort, kWideLong);
  EXPECT_EQ(got.results, "v");
  EXPECT_EQ(got.end_index, 2);

  arg_vector short_count({"prog", "-m", "644"});
  optind = 0;
  testing::internal::CaptureStderr();
  // argc 2 hides "644", so -m finds no argument and gives '?' with a message, even though
  // pointers[2] holds a word.
  EXPECT_EQ(getopt_long(2, short_count.argv(), kWideShort, kWideLong, nullptr), '?');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: option requires an argument -- m\n");
}

}  // namespace
}  // namespace kit_getopt

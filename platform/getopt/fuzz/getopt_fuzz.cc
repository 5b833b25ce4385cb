// The option parser over argument vectors cut from the input, in both message styles.
//
// Input: one byte of settings, one byte choosing the option table (the wide and the small one of
// the parser's tests, one with aliases, flags and optional arguments, or none; the tests' table
// with '?' as an option of its own would blur the rejected-option result), then the words of
// argv[1...]
// separated by NUL bytes. The settings choose the message style, POSIXLY_CORRECT, the ordering
// prefix of the option string, the ':' that silences messages, and opterr.
//
// Invariants: the parse ends (each call consumes something); every result is an option of the
// table, '?', ':' (only when asked for), 1 (only with the '-' prefix) or 0 (only for a flag
// option); optarg points into an argument; optind stays within argv; the vector stays a
// permutation of itself whose operands keep their order; a call writes one message, in the
// chosen style and starting with the program name, exactly when it returns '?' and messages are
// wanted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "getopt/getopt_long.h"
#include "getopt/tests/test_tables.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

using kit_getopt::kNoArgument;
using kit_getopt::kOptionalArgument;
using kit_getopt::kRequiredArgument;
namespace test_tables = kit_getopt::test_tables;

constexpr char kProgram[] = "prog";
constexpr size_t kMaxWords = 64;

int flag_target = 0;

// Aliases (same has_arg, flag and val), a flag option, optional arguments and names that are
// prefixes of each other.
const kit_getopt::option mixed_options[] = {
    {"alpha", kNoArgument, &flag_target, 'A'},
    {"alphabet", kNoArgument, &flag_target, 'A'},
    {"beta", kOptionalArgument, nullptr, 'b'},
    {"bet", kRequiredArgument, nullptr, 'B'},
    {"charlie", kRequiredArgument, nullptr, 'c'},
    {"colour", kOptionalArgument, nullptr, 'k'},
    {"color", kOptionalArgument, nullptr, 'k'},
    {"x", kNoArgument, nullptr, 'x'},
    {nullptr, 0, nullptr, 0},
};

struct table {
  const char* shortopts;
  const kit_getopt::option* longopts;
};

const table tables[] = {
    {test_tables::kWideShort, test_tables::kWideLong},
    {test_tables::kSmallShort, test_tables::kSmallLong},
    {"ab::c:x", mixed_options},
    {"ab::c:x", nullptr},
};

// The message lead-ins each style writes after "PROGRAM: ".
const char* const quoted_messages[] = {
    "option `",           "unrecognized option `--",         "invalid option -- ",
    "illegal option -- ", "option requires an argument -- ", nullptr,
};
const char* const at_end_messages[] = {
    "unknown option -- ",
    "ambiguous option -- ",
    "option requires an argument -- ",
    "option doesn't take an argument -- ",
    nullptr,
};

bool is_message(const std::string& text, const char* const* lead_ins) {
  const std::string prefix = std::string(kProgram) + ": ";
  if (!text.starts_with(prefix) || !text.ends_with('\n')) return false;
  for (const char* const* lead = lead_ins; *lead != nullptr; ++lead)
    if (text.compare(prefix.size(), std::strlen(*lead), *lead) == 0) return true;
  return false;
}

bool is_operand_word(const char* word) {
  return word[0] != '-' || word[1] == '\0';
}

bool is_option_result(int r, const table& t) {
  if (r > 0 && r < 256 && r != ':' && std::strchr(t.shortopts, r) != nullptr) return true;
  for (const kit_getopt::option* o = t.longopts; o != nullptr && o->name != nullptr; ++o)
    if (o->flag == nullptr && o->val == r) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit_fuzz::input_reader in(data, size);
  const uint8_t settings = in.byte();
  const bool at_end_style = settings & 1;
  const table& t = tables[in.byte() % std::size(tables)];
  const bool posixly_correct = settings & 8;
  const char* const prefixes[] = {"", "+", "-", ""};
  const char* prefix = prefixes[(settings >> 4) & 3];
  const bool colon = settings & 0x40;
  const bool quiet = settings & 0x80;

  // The words, each in storage of its own so that an overrun is seen.
  std::vector<std::string> words{kProgram};
  while (!in.empty() && words.size() < kMaxWords) words.emplace_back(in.word());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::vector<char*> original = argv;
  const int argc = static_cast<int>(words.size());

  const std::string shortopts = std::string(prefix) + (colon ? ":" : "") + t.shortopts;
  const bool return_in_order = prefix[0] == '-';
  const bool permute = prefix[0] == '\0' && !posixly_correct;
  const bool messages_wanted = !quiet && !colon;
  if (posixly_correct)
    setenv("POSIXLY_CORRECT", "1", 1);
  else
    unsetenv("POSIXLY_CORRECT");
  kit_getopt::set_diagnostics(at_end_style ? kit_getopt::diagnostics::option_at_end
                                           : kit_getopt::diagnostics::quoted_option);
  kit_getopt::opterr = quiet ? 0 : 1;
  kit_getopt::optind = 0;

  std::vector<bool> taken(words.size(), false);  // words taken whole as an option's argument
  std::vector<char*> returned;                   // operands returned as option 1
  size_t budget = static_cast<size_t>(argc) + 2;
  for (const std::string& w : words) budget += w.size();

  for (;;) {
    FUZZ_CHECK(budget-- > 0, "the parse does not end");
    int longindex = -1;
    int r;
    std::string message;
    {
      kit_fuzz::captured_stream err(stderr);
      r = kit_getopt::getopt_long(argc, argv.data(), shortopts.c_str(), t.longopts, &longindex);
      message = err.text();
    }
    FUZZ_CHECK(kit_getopt::optind >= 1 && kit_getopt::optind <= argc);
    if (r == '?' && messages_wanted) {
      FUZZ_CHECK(is_message(message, at_end_style ? at_end_messages : quoted_messages),
                 "message: " + message);
    } else {
      FUZZ_CHECK(message.empty(), "unexpected message: " + message);
    }
    if (r == -1) break;

    const char* arg = kit_getopt::optarg;
    if (arg != nullptr) {
      bool inside = false;
      for (size_t i = 1; i < words.size(); ++i) {
        inside |= arg >= words[i].data() && arg <= words[i].data() + words[i].size();
        if (arg == words[i].data() && r != 1) taken[i] = true;
      }
      FUZZ_CHECK(inside, "optarg points outside every argument");
    }
    if (r == '?') continue;
    if (r == ':') {
      FUZZ_CHECK(colon, "':' without the ':' option string");
      continue;
    }
    if (r == 1) {
      FUZZ_CHECK(return_in_order && arg != nullptr && is_operand_word(arg));
      returned.push_back(const_cast<char*>(arg));
      continue;
    }
    if (r == 0) {
      FUZZ_CHECK(t.longopts != nullptr && longindex >= 0 && t.longopts[longindex].flag != nullptr);
      FUZZ_CHECK(flag_target == t.longopts[longindex].val);
      flag_target = 0;
      continue;
    }
    FUZZ_CHECK(is_option_result(r, t), "result " + std::to_string(r));
    if (longindex >= 0) FUZZ_CHECK(t.longopts[longindex].val == r);
  }

  // The vector is a permutation of itself, argv[0] in place and the terminator untouched.
  FUZZ_CHECK(argv[0] == original[0] && argv[argc] == nullptr);
  std::vector<char*> sorted(argv.begin(), argv.end()), sorted_original = original;
  std::sort(sorted.begin(), sorted.end());
  std::sort(sorted_original.begin(), sorted_original.end());
  FUZZ_CHECK(sorted == sorted_original, "argv is no permutation of itself");

  // Which words were taken whole as arguments, and the "--" that ended the options (argc when
  // none did); the operands are every other word before it and every word after it.
  size_t terminator = static_cast<size_t>(argc);
  for (size_t i = 1; i < words.size() && terminator == static_cast<size_t>(argc); ++i)
    if (!taken[i] && words[i] == "--") terminator = i;
  std::vector<char*> operands;
  for (size_t i = 1; i < words.size(); ++i) {
    if (i > terminator || (i < terminator && !taken[i] && is_operand_word(original[i])))
      operands.push_back(original[i]);
  }
  const std::vector<char*> left(argv.begin() + kit_getopt::optind, argv.begin() + argc);
  if (permute) {
    FUZZ_CHECK(left == operands, "the operands behind the options are not all, in order");
  } else {
    FUZZ_CHECK(argv == original, "argv was permuted without permutation");
    if (return_in_order) {
      // Each operand before the "--" was returned; those after it are left.
      FUZZ_CHECK(
          returned ==
          std::vector<char*>(operands.begin(), operands.begin() + (operands.size() - left.size())));
      FUZZ_CHECK(std::equal(left.begin(), left.end(), operands.end() - left.size()));
      for (char* word : left) FUZZ_CHECK(word != nullptr);
    } else {
      // The options end at the first operand, which is left with all that follows it.
      FUZZ_CHECK(left.empty() == operands.empty());
      if (!left.empty()) FUZZ_CHECK(left.front() == operands.front());
    }
  }
  return 0;
}

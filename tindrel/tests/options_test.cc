// tindrel's option table against the option parser: every long option, in full and shortened to
// its shortest unique prefix, gives what its short option gives, and the parser's complaints come
// in tindrel's style.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "getopt/getopt_long.h"
#include "src/tools/tindrel.h"

namespace {

// Holds one parse: results joins the returned option characters with spaces, and err is whatever
// the parser wrote on standard error meanwhile.
struct parsed {
  std::string results;  // each option and its argument: "r=2 w"; "?" for a rejected one
  std::string err;
};

// Takes words by value so that the char pointers built into argv stay valid for the whole parse;
// "tindrel" is put in front as argv[0], and argv ends with the null pointer the parser expects.
parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "tindrel");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The expected messages name the offending option last, after " -- ", in the form "tindrel:
  // unknown option -- h".
  kit_getopt::set_diagnostics(kit_getopt::diagnostics::option_at_end);
  // Each call starts parsing afresh rather than carrying on from where the previous test's parse
  // stopped.
  kit_getopt::optind = 0;
  parsed p;
  testing::internal::CaptureStderr();
  // Returns each option's short character, or '?' for a rejected one, until -1; no long-option
  // index is asked for.
  for (int c; (c = kit_getopt::getopt_long(static_cast<int>(words.size()), argv.data(),
                                           short_options, options, nullptr)) != -1;) {
    if (!p.results.empty()) p.results += ' ';
    p.results += static_cast<char>(c);
    // optarg is set only for options that took an argument, giving entries such as "r=2".
    if (kit_getopt::optarg != nullptr) p.results.append("=").append(kit_getopt::optarg);
  }
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

// Each row checks three spellings of one option: "--r=2" is a shortened long option with its
// argument attached, while "--c cardos" gives it as the next word.
TEST(TindrelOptions, LongOptionsActAsTheirShortOptions) {
  const struct {
    std::vector<std::string> short_form, long_form, prefix_form;
    const char* results;
  } cases[] = {
      {{"-r", "2"}, {"--reader", "2"}, {"--r=2"}, "r=2"},
      {{"-c", "cardos"}, {"--card-driver=cardos"}, {"--c", "cardos"}, "c=cardos"},
      {{"-w"}, {"--wait"}, {"--w"}, "w"},
      {{"-v"}, {"--verbose"}, {"--v"}, "v"},
  };
  for (const auto& c : cases) {
    for (const auto& form : {c.short_form, c.long_form, c.prefix_form}) {
      const parsed p = parse(form);
      EXPECT_EQ(p.results, c.results) << form[0];
      EXPECT_EQ(p.err, "") << form[0];
    }
  }
}

// A rejected option yields '?' and one message. "--rea" is an unambiguous prefix of --reader that
// lacks its argument, and the message names it as typed.
TEST(TindrelOptions, RejectedOptionsInTindrelsWords) {
  const struct {
    std::vector<std::string> words;
    const char* results;
    const char* err;
  } cases[] = {
      {{"-h", "--help"}, "? ?", "tindrel: unknown option -- h\ntindrel: unknown option -- help\n"},
      {{"--wait=1"}, "?", "tindrel: option doesn't take an argument -- wait\n"},
      {{"--rea"}, "?", "tindrel: option requires an argument -- rea\n"},
      {{"-c"}, "?", "tindrel: option requires an argument -- c\n"},
  };
  for (const auto& c : cases) {
    const parsed p = parse(c.words);
    EXPECT_EQ(p.results, c.results) << c.words[0];
    EXPECT_EQ(p.err, c.err) << c.words[0];
  }
}

}  // namespace

/*
 * Checks match_arg_or_die, which returns the index of the name in a null-terminated list that the
 * argument equals or alone begins. On failure it writes an invalid or ambiguous message, then the
 * valid names grouped by value, then runs a failure hook. Failing calls run in a child so their
 * exit status and whole stderr can be compared.
 */
#include "lib/argmatch.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "lib/error.h"

namespace {

const char* const kNames[] = {"none", "off",      "simple", "never", "existing",
                              "nil",  "numbered", "t",      "tt",    nullptr};
// Parallel to kNames without the terminator; names sharing a value share one line of the
// valid-argument list, so `numbered', `t' and `tt' appear together.
const int kValues[] = {0, 0, 1, 1, 2, 2, 3, 3, 3};

// Failure hook for the child runs: its hint line comes after the list, and its exit ends the call
// with status 1.
void usage_hint() {
  std::fputs("Try `install --help' for more information.\n", stderr);
  std::exit(1);
}

// An exact name wins over the longer names it begins, so "t" gives 7 though it also starts "tt";
// "o" and "of" give 1 because "off" is the only name starting with them.
TEST(ArgMatch, ExactNamesAndUnambiguousPrefixes) {
  struct Case {
    const char* arg;
    ptrdiff_t index;
  } cases[] = {
      {"none", 0}, {"off", 1}, {"o", 1},  {"s", 2}, {"si", 2}, {"nev", 3}, {"e", 4},
      {"ex", 4},   {"nil", 5}, {"nu", 6}, {"t", 7}, {"tt", 8}, {"of", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_arg_or_die("backup type", c.arg, kNames, kValues, sizeof(int)), c.index)
        << c.arg;
}

TEST(ArgMatch, PrefixesOfOneValueAreOneChoiceOnlyWithValues) {
  program_name = "install";
  const char* const names[] = {"alpha", "alpine", nullptr};
  const int same[] = {7, 7};
  // Both names carry 7, so "al" counts as one choice and gives the first index, 0; with null
  // values, in the child, the same prefix is ambiguous.
  EXPECT_EQ(match_arg_or_die("x", "al", names, same, sizeof(int)), 0);
  auto outcome = install_test::run_in_child(
      [&] { match_arg_or_die("x", "al", names, nullptr, 0, usage_hint); });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "install: ambiguous argument `al' for `x'\n"
            "Valid arguments are:\n  - `alpha'\n  - `alpine'\n"
            "Try `install --help' for more information.\n");
}

TEST(ArgMatch, RejectedArgumentsListTheValidOnes) {
  program_name = "install";
  const std::string list =
      "Valid arguments are:\n  - `none', `off'\n  - `simple', `never'\n  - `existing', `nil'\n"
      "  - `numbered', `t', `tt'\n";
  // "n" begins four names with different values and "" begins all of them, so both are ambiguous;
  // "NONE" fails because matching keeps case, and "nonex" because no name is that long.
  struct Case {
    std::string arg;
    std::string context;
    std::string first_line;
  } cases[] = {
      {"foo", "backup type", "install: invalid argument `foo' for `backup type'\n"},
      {"NONE", "backup type", "install: invalid argument `NONE' for `backup type'\n"},
      {"n", "backup type", "install: ambiguous argument `n' for `backup type'\n"},
      {"", "backup type", "install: ambiguous argument `' for `backup type'\n"},
      {"nonex", "backup type", "install: invalid argument `nonex' for `backup type'\n"},
      // The argument is quoted without the high-byte pass, the context with it.
      {"\xe9", "\xe9", "install: invalid argument `\\351' for `\xe9'\n"},
      {"it's\n", "$VERSION_CONTROL",
       "install: invalid argument `it\\'s\\n' for `$VERSION_CONTROL'\n"},
      {std::string(3000, '/'), "backup type",
       "install: invalid argument `" + std::string(3000, '/') + "' for `backup type'\n"},
  };
  for (const Case& c : cases) {
    auto outcome = install_test::run_in_child([&] {
      match_arg_or_die(c.context.c_str(), c.arg.c_str(), kNames, kValues, sizeof(int), usage_hint);
    });
    EXPECT_EQ(outcome.status, 1) << c.arg;
    EXPECT_EQ(outcome.err, c.first_line + list + "Try `install --help' for more information.\n")
        << c.arg;
  }
}

// With no hook passed, the global argmatch_failure_hook runs; when that is null the run still
// exits with 1, only without the hint.
TEST(ArgMatch, WithoutAHookTheGlobalOneOrExitEndsTheRun) {
  program_name = "install";
  auto outcome = install_test::run_in_child([] {
    argmatch_failure_hook = usage_hint;
    match_arg_or_die("c", "zz", kNames, kValues, sizeof(int));
  });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("Try `install --help'"), std::string::npos);

  outcome = install_test::run_in_child([] {
    argmatch_failure_hook = nullptr;
    match_arg_or_die("c", "zz", kNames, kValues, sizeof(int));
  });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err.find("Try"), std::string::npos);
}

}  // namespace

#include "lib/checked_alloc.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "lib/error.h"
#include "testing/child.h"

// A failed allocation must come back as null, as it does without the sanitizer, so that the
// wrappers' own handling is what the tests see.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

constexpr const char* kExhausted = "^prog: memory exhausted\n$";

class CheckedAlloc : public ::testing::Test {
 protected:
  void SetUp() override { program_name = "prog"; }
};

// A zero size or count is no failure: the calls return (what malloc(0) gives, or null) and the
// program goes on with nothing written, even where the size alone would overflow.
TEST_F(CheckedAlloc, ZeroSizesNeverEndTheProgram) {
  const kit_test::child_outcome outcome = kit_test::run_in_child([] {
    free(checked_malloc(0));
    free(checked_array_malloc(0, 4));
    free(checked_array_malloc(0, UINT32_MAX));
    free(checked_array_malloc(0, SIZE_MAX));
    void* block = checked_malloc(16);
    block = checked_realloc(block, 0);  // frees the block; null is no failure here
    free(block);
    free(checked_realloc(nullptr, 0));
    free(checked_array_realloc(nullptr, 0, 8));
    free(checked_array_realloc(nullptr, 0, SIZE_MAX));
  });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
}

TEST_F(CheckedAlloc, ResultsAreUsable) {
  char* text = checked_strdup("a\xe9 b");
  EXPECT_STREQ(text, "a\xe9 b");
  char* empty = checked_strdup("");
  EXPECT_STREQ(empty, "");
  int* numbers = static_cast<int*>(checked_array_malloc(3, sizeof(int)));
  numbers[2] = 7;
  numbers = static_cast<int*>(checked_array_realloc(numbers, 1000, sizeof(int)));
  EXPECT_EQ(numbers[2], 7);
  numbers = static_cast<int*>(checked_realloc(numbers, 4 * sizeof(int)));
  EXPECT_EQ(numbers[2], 7);
  free(numbers);
  free(empty);
  free(text);
}

TEST_F(CheckedAlloc, ProductsBeyondThirtyTwoBitsEndTheProgramBeforeAllocating) {
  struct Case {
    size_t count, size;
  } cases[] = {{1073741824, 4}, {UINT32_MAX, 2}, {2, 2147483648u}, {65536, 65536}, {SIZE_MAX, 1}};
  for (const Case& c : cases) {
    EXPECT_EXIT(checked_array_malloc(c.count, c.size), ::testing::ExitedWithCode(1), kExhausted);
    EXPECT_EXIT(checked_array_realloc(nullptr, c.count, c.size), ::testing::ExitedWithCode(1),
                kExhausted);
  }
}

TEST_F(CheckedAlloc, RefusedAllocationEndsTheProgram) {
  // The sanitizer may warn on a line of its own first.
  const char* last_line = "(^|\n)prog: memory exhausted\n$";
  EXPECT_EXIT(checked_malloc(SIZE_MAX / 2), ::testing::ExitedWithCode(1), last_line);
  EXPECT_EXIT(checked_realloc(nullptr, SIZE_MAX / 2), ::testing::ExitedWithCode(1), last_line);
}

}  // namespace

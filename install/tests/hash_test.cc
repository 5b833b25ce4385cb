#include "lib/hash.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Entries are small integers; the hash is the value itself, so a test chooses the buckets.
uint32_t hash_value(const void* entry, uint32_t n) {
  return *static_cast<const uint32_t*>(entry) % n;
}
uint32_t hash_to_zero(const void*, uint32_t) {
  return 0;
}
bool equal_value(const void* a, const void* b) {
  return *static_cast<const uint32_t*>(a) == *static_cast<const uint32_t*>(b);
}

uint32_t hash_text(const void* entry, uint32_t n) {
  return rotate_hash_string(static_cast<const char*>(entry), n);
}
bool equal_text(const void* a, const void* b) {
  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

struct TableDeleter {
  void operator()(hash_table* t) const { ht_free(t); }
};
using Table = std::unique_ptr<hash_table, TableDeleter>;

bool is_prime(uint32_t n) {
  if (n < 2) return false;
  for (uint32_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// The counts the program is known by, each a prime.
TEST(HashTable, BucketCountFromRequest) {
  struct Case {
    uint32_t request, buckets;
  } cases[] = {{0, 11},  {1, 11},  {8, 11},  {9, 11},    {10, 13},
               {16, 19}, {24, 29}, {61, 79}, {103, 131}, {800, 1009}};
  for (const Case& c : cases) {
    Table t(ht_create(c.request, nullptr, hash_value, equal_value, nullptr));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bucket_count, c.buckets) << c.request;
    EXPECT_TRUE(is_prime(t->bucket_count)) << c.request;
    EXPECT_EQ(t->bucket_limit, t->bucket + c.buckets);
    EXPECT_EQ(t->buckets_used, 0u);
    EXPECT_EQ(t->entry_count, 0u);
    EXPECT_EQ(t->tuning, &default_table_tuning);
  }
}

TEST(HashTable, RequestsBeyondTheLimitsAreRefused) {
  // 429496735 gives the candidate 536870911, not prime, and the next prime is past the limit;
  // 429496736 gives a count past the limit; the largest requests exceed 2^32 once divided.
  for (uint32_t request : {429496735u, 429496736u, 1000000000u, 4294967295u}) {
    EXPECT_EQ(ht_create(request, nullptr, hash_value, equal_value, nullptr), nullptr) << request;
  }
}

// The destination table's growth, over many steps: it grows on the insertion that makes more
// than four fifths of its buckets used, and never before, to a prime about 1.414 times the old
// count; every entry is found after each growth. The first steps are those of the table of
// counts the program is known by.
TEST(HashTable, TableGrowsWhenFourFifthsOfItsBucketsAreUsed) {
  Table t(ht_create(61, nullptr, hash_value, equal_value, nullptr));
  ASSERT_EQ(t->bucket_count, 79u);
  const std::vector<std::pair<uint32_t, uint32_t>> first_steps = {
      {64, 113}, {91, 163}, {131, 229}, {184, 331}, {265, 467}};
  std::vector<std::pair<uint32_t, uint32_t>> steps;  // entries when it grew, the new count
  std::vector<uint32_t> values(3000);
  for (uint32_t i = 0; i < values.size(); ++i) {
    const uint32_t old_count = t->bucket_count;
    values[i] = i;  // always below the bucket count: every entry takes an empty bucket
    ASSERT_EQ(ht_insert(t.get(), &values[i]), &values[i]);
    ASSERT_EQ(t->entry_count, i + 1);
    ASSERT_EQ(t->buckets_used, i + 1);
    ASSERT_LE(5 * uint64_t{t->buckets_used}, 4 * uint64_t{t->bucket_count}) << i;
    const bool over = 5 * uint64_t{i + 1} > 4 * uint64_t{old_count};
    ASSERT_EQ(t->bucket_count != old_count, over) << "after " << i + 1 << " entries";
    if (!over) continue;
    steps.emplace_back(i + 1, t->bucket_count);
    EXPECT_TRUE(is_prime(t->bucket_count)) << t->bucket_count;
    EXPECT_GE(t->bucket_count, old_count * 1.40) << old_count;
    EXPECT_LE(t->bucket_count, old_count * 1.5) << old_count;
    EXPECT_EQ(t->bucket_limit, t->bucket + t->bucket_count);
    for (uint32_t v = 0; v <= i; ++v) ASSERT_EQ(ht_lookup(t.get(), &v), &values[v]) << v;
  }
  ASSERT_GE(steps.size(), 10u);
  EXPECT_EQ(std::vector(steps.begin(), steps.begin() + 5), first_steps);
}

// A node allocation that fails only where the caller says.
int nodes_left = 0;
void* limited_node_alloc(size_t size) {
  if (nodes_left == 0) return nullptr;
  --nodes_left;
  return malloc(size);
}

// Spreads entries over the first table's 11 buckets and puts them all into one bucket of any
// larger table, so that growth needs a node for every entry but the first.
uint32_t spread_then_pile(const void* entry, uint32_t n) {
  return n == 11 ? hash_value(entry, n) : 0;
}

// Growth that cannot have the nodes it needs fails, whenever the memory runs out, and leaves
// the table as it was: every entry found, the counts kept, and a later growth succeeds.
TEST(HashTable, FailedGrowthLeavesTheTableWhole) {
  for (int granted = 0; granted < 9; ++granted) {
    Table t(ht_create(0, nullptr, spread_then_pile, equal_value, nullptr));
    ASSERT_EQ(t->bucket_count, 11u);
    std::vector<uint32_t> values(11);
    for (uint32_t i = 0; i < 8; ++i) {
      values[i] = i;
      ASSERT_EQ(ht_insert(t.get(), &values[i]), &values[i]);
    }
    ht_node_alloc = limited_node_alloc;
    nodes_left = granted;
    values[8] = 8;  // the ninth used bucket calls for growth, which needs 8 nodes
    void* stored = ht_insert(t.get(), &values[8]);
    ht_node_alloc = malloc;
    if (granted < 8) {
      EXPECT_EQ(stored, nullptr) << granted;
      EXPECT_EQ(t->bucket_count, 11u) << granted;
    } else {
      EXPECT_EQ(stored, &values[8]);
      EXPECT_NE(t->bucket_count, 11u);
    }
    EXPECT_EQ(t->entry_count, 9u) << granted;
    for (uint32_t v = 0; v < 9; ++v) EXPECT_EQ(ht_lookup(t.get(), &v), &values[v]) << granted;

    // An entry after the failure grows the table for good.
    values[9] = 9;
    ASSERT_EQ(ht_insert(t.get(), &values[9]), &values[9]);
    EXPECT_NE(t->bucket_count, 11u);
    EXPECT_EQ(t->entry_count, 10u);
    for (uint32_t v = 0; v < 10; ++v) EXPECT_EQ(ht_lookup(t.get(), &v), &values[v]) << granted;
  }
}

TEST(HashTable, InsertingIntoOccupiedBucketNeverGrows) {
  Table t(ht_create(0, nullptr, hash_to_zero, equal_value, nullptr));
  std::vector<uint32_t> values(1000);
  for (uint32_t i = 0; i < values.size(); ++i) {
    values[i] = i;
    ASSERT_EQ(ht_insert(t.get(), &values[i]), &values[i]);
  }
  EXPECT_EQ(t->bucket_count, 11u);
  EXPECT_EQ(t->buckets_used, 1u);
  EXPECT_EQ(t->entry_count, 1000u);
  for (uint32_t i = 0; i < values.size(); ++i) {
    uint32_t probe = i;
    EXPECT_EQ(ht_lookup(t.get(), &probe), &values[i]);
  }
  uint32_t missing = 5000;
  EXPECT_EQ(ht_lookup(t.get(), &missing), nullptr);
}

TEST(HashTable, EqualEntryIsReturnedAndNothingChanges) {
  Table t(ht_create(61, nullptr, hash_value, equal_value, nullptr));
  uint32_t first = 7, same = 7, other = 7 + 79;  // other shares the bucket
  EXPECT_EQ(ht_insert(t.get(), &first), &first);
  EXPECT_EQ(ht_insert(t.get(), &other), &other);
  for (uint32_t* probe : {&same, &first}) {
    EXPECT_EQ(ht_insert(t.get(), probe), &first);
    EXPECT_EQ(t->entry_count, 2u);
    EXPECT_EQ(t->buckets_used, 1u);
  }
  uint32_t other_again = 86;
  EXPECT_EQ(ht_insert(t.get(), &other_again), &other);
  EXPECT_EQ(t->entry_count, 2u);
}

// Every entry is found after several growths, chains and recycled nodes included, and the
// equality function always gets the probe first.
TEST(HashTable, EntriesSurviveGrowth) {
  static const void* last_probe_side;
  auto equal_recording = [](const void* a, const void* b) {
    last_probe_side = a;
    return equal_text(a, b);
  };
  Table t(ht_create(61, nullptr, hash_text, equal_recording, free));
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("dir/file" + std::to_string(i * 7919 % 100003));
  for (const std::string& name : names) {
    char* entry = strdup(name.c_str());
    ASSERT_EQ(ht_insert(t.get(), entry), entry);
  }
  EXPECT_EQ(t->entry_count, 5000u);
  EXPECT_GT(t->bucket_count, 2000u);
  EXPECT_LE(t->buckets_used, t->bucket_count * 0.8 + 1);
  for (const std::string& name : names) {
    std::string probe = name;  // another pointer, the same text
    const char* found = static_cast<const char*>(ht_lookup(t.get(), probe.c_str()));
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(last_probe_side, probe.c_str());
    EXPECT_STREQ(found, name.c_str());
    EXPECT_NE(found, probe.c_str());
  }
  EXPECT_EQ(ht_lookup(t.get(), "dir/absent"), nullptr);
}

// The string hash: within range for every bucket count, the same value reduced for every count,
// each byte taken as a signed char, order and every byte counting, and names spread over the
// buckets.
TEST(HashTable, RotateHashString) {
  const std::vector<std::string> texts = {"", "abc", "cba", "dir/file1", "\xe9", "a\xff\x80z"};
  const uint32_t counts[] = {1, 2, 79, 1000, 1009, 65536, 4294967295u};
  for (const std::string& text : texts) {
    const uint32_t full = rotate_hash_string(text.c_str(), 4294967295u);
    for (uint32_t n : counts) {
      const uint32_t index = rotate_hash_string(text.c_str(), n);
      EXPECT_LT(index, n) << text;
      // A count that divides another gives that count's value reduced once more.
      if (n <= 4294967295u / 3) {
        EXPECT_EQ(rotate_hash_string(text.c_str(), n * 3) % n, index) << text << " " << n;
      }
      if (n == 1) {
        EXPECT_EQ(index, 0u);
      }
    }
    if (text.empty()) {
      EXPECT_EQ(full, 0u);
    }
  }
  // One byte: its value as a signed char, reduced.
  for (int c = 1; c < 256; ++c) {
    const char text[] = {static_cast<char>(c), '\0'};
    const auto value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    for (uint32_t n : {79u, 1000u, 4294967295u}) EXPECT_EQ(rotate_hash_string(text, n), value % n);
  }
  // Order counts, and so does every byte of a long text.
  EXPECT_NE(rotate_hash_string("abc", 4294967295u), rotate_hash_string("cba", 4294967295u));
  std::string long_text(1000, 'q');
  const uint32_t base = rotate_hash_string(long_text.c_str(), 4294967295u);
  for (size_t at : {size_t{0}, size_t{1}, size_t{500}, size_t{999}}) {
    std::string changed = long_text;
    changed[at] = '\xff';
    EXPECT_NE(rotate_hash_string(changed.c_str(), 4294967295u), base) << at;
  }
  // Long texts rotate through every bit without leaving the range.
  const std::string high(100000, '\xff');
  EXPECT_LT(rotate_hash_string(high.c_str(), 113), 113u);
  // Names that differ in their digits use nearly every bucket.
  std::vector<bool> used(1009);
  for (int i = 0; i < 5000; ++i)
    used[rotate_hash_string(("dir/file" + std::to_string(i)).c_str(), 1009)] = true;
  EXPECT_GT(std::count(used.begin(), used.end(), true), 950);
}

}  // namespace

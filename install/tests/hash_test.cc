#include "lib/hash.h"

#include <stdlib.h>
#include <string.h>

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

TEST(HashTable, BucketCountFromRequest) {
  struct Case {
    uint32_t request, buckets;
  } cases[] = {{0, 11},  {1, 11},  {8, 11},  {9, 11},    {10, 13},
               {16, 19}, {24, 29}, {61, 79}, {103, 131}, {800, 1009}};
  for (const Case& c : cases) {
    Table t(ht_create(c.request, nullptr, hash_value, equal_value, nullptr));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bucket_count, c.buckets) << c.request;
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

TEST(HashTable, DestinationTableGrowsAtTheExactBucketCounts) {
  struct Step {
    uint32_t used_before_growth, new_count;
  } steps[] = {{64, 113}, {91, 163}, {131, 229}, {184, 331}, {265, 467}};
  Table t(ht_create(61, nullptr, hash_value, equal_value, nullptr));
  ASSERT_EQ(t->bucket_count, 79u);
  std::vector<uint32_t> values(300);
  uint32_t count = 79;
  size_t step = 0;
  for (uint32_t i = 0; i < values.size(); ++i) {
    values[i] = i;  // always below the bucket count: every entry takes an empty bucket
    ASSERT_EQ(ht_insert(t.get(), &values[i]), &values[i]);
    if (step < std::size(steps) && i + 1 == steps[step].used_before_growth) {
      count = steps[step++].new_count;
    }
    ASSERT_EQ(t->bucket_count, count) << "after " << i + 1 << " entries";
    ASSERT_EQ(t->entry_count, i + 1);
    ASSERT_EQ(t->buckets_used, i + 1);
  }
  EXPECT_EQ(step, std::size(steps));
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

TEST(HashTable, RotateHashString) {
  struct Case {
    const char* text;
    uint32_t n, index;
  } cases[] = {
      {"abc", 1000, 243},
      {"abc", 79, 32},
      {"abc", 4294967295u, 25478243},
      {"", 79, 0},
      {"", 1, 0},
      {"\xe9", 4294967295u, 4294967273u},
      {"\xe9", 79, 4294967273u % 79},
  };
  for (const Case& c : cases) EXPECT_EQ(rotate_hash_string(c.text, c.n), c.index) << c.text;
  // Long texts rotate through every bit without leaving the range.
  const std::string long_text(100000, '\xff');
  EXPECT_LT(rotate_hash_string(long_text.c_str(), 113), 113u);
}

}  // namespace

#include "lib/hash.h"

#include <stdio.h>
#include <stdlib.h>

const table_tuning default_table_tuning = {0.0f, 1.0f, 0.8f, 1.414f, false};

void* (*ht_node_alloc)(size_t size) = malloc;

namespace {

// No table has more buckets than this: the largest count of 8-byte bucket heads (an entry and a
// chain pointer on the runtime's 32-bit platform) whose array size still fits in 32 bits,
// 536870911.
constexpr uint32_t kMaxBuckets = UINT32_MAX / 8;
// The smallest candidate of the prime search (so the smallest table has 11 buckets).
constexpr uint32_t kMinCandidate = 10;
// Size requests are formed in extended precision and must stay below 2^32.
constexpr long double kRequestLimit = 4294967296.0L;

bool is_prime(uint32_t candidate) {
  uint64_t divisor = 3;
  uint64_t square = 9;
  while (square < candidate && candidate % divisor != 0) {
    square += 4 * (divisor + 1);
    divisor += 2;
  }
  return candidate % divisor != 0;
}

// The bucket count for a size request, or 0 when the request is refused.
uint32_t bucket_count_for(uint32_t request, const table_tuning* tuning) {
  uint64_t count = request;
  if (!tuning->is_bucket_count) {
    const long double quotient =
        static_cast<long double>(request) / static_cast<long double>(tuning->growth_threshold);
    if (quotient >= kRequestLimit) return 0;
    count = static_cast<uint64_t>(quotient);
  }
  if (count > kMaxBuckets) return 0;
  if (count < kMinCandidate) count = kMinCandidate;
  count |= 1;
  while (!is_prime(static_cast<uint32_t>(count))) count += 2;
  if (count > kMaxBuckets) return 0;
  return static_cast<uint32_t>(count);
}

uint32_t bucket_index(const hash_table* table, const void* entry) {
  const uint32_t index = table->hash(entry, table->bucket_count);
  if (index >= table->bucket_count) {
    // A hash function that ignores the bucket count would corrupt memory: stop here instead.
    fprintf(stderr, "hash function returned %u for %u buckets\n", index, table->bucket_count);
    abort();
  }
  return index;
}

// A node from the spare list, or a fresh one; null when memory fails.
ht_cell* take_node(ht_cell** spare) {
  if (*spare != nullptr) {
    ht_cell* node = *spare;
    *spare = node->next;
    return node;
  }
  return static_cast<ht_cell*>(ht_node_alloc(sizeof(ht_cell)));
}

// Makes sure that the spare list of `table` holds every node that moving its entries into
// `fresh` (still empty) can take, so that the move itself cannot fail. The entries that come
// from bucket heads and land in an occupied new bucket each take one; the move is walked in its
// own order on fresh's buckets, which are emptied again. False when memory fails; the nodes
// had so far stay on the spare list.
bool reserve_nodes(hash_table* table, hash_table* fresh) {
  uint32_t needed = 0;
  for (const ht_cell* old_head = table->bucket; old_head < table->bucket_limit; ++old_head) {
    if (old_head->entry == nullptr) continue;
    for (const ht_cell* cell = old_head; cell != nullptr; cell = cell->next) {
      ht_cell* new_head = &fresh->bucket[bucket_index(fresh, cell->entry)];
      if (new_head->entry == nullptr)
        new_head->entry = cell->entry;
      else if (cell == old_head)
        ++needed;
    }
  }
  for (ht_cell* head = fresh->bucket; head < fresh->bucket_limit; ++head) head->entry = nullptr;

  for (const ht_cell* node = table->spare_nodes; node != nullptr && needed > 0; node = node->next)
    --needed;
  for (; needed > 0; --needed) {
    ht_cell* node = static_cast<ht_cell*>(ht_node_alloc(sizeof(ht_cell)));
    if (node == nullptr) return false;
    node->entry = nullptr;
    node->next = table->spare_nodes;
    table->spare_nodes = node;
  }
  return true;
}

}  // namespace

hash_table* ht_create(uint32_t size_request, const table_tuning* tuning, ht_hash_fn hash,
                      ht_equal_fn equal, ht_free_fn free_entry) {
  if (tuning == nullptr) tuning = &default_table_tuning;
  const uint32_t count = bucket_count_for(size_request, tuning);
  if (count == 0) return nullptr;
  hash_table* table = static_cast<hash_table*>(malloc(sizeof(hash_table)));
  if (table == nullptr) return nullptr;
  table->bucket = static_cast<ht_cell*>(calloc(count, sizeof(ht_cell)));
  if (table->bucket == nullptr) {
    free(table);
    return nullptr;
  }
  table->bucket_limit = table->bucket + count;
  table->bucket_count = count;
  table->buckets_used = 0;
  table->entry_count = 0;
  table->tuning = tuning;
  table->hash = hash;
  table->equal = equal;
  table->free_entry = free_entry;
  table->spare_nodes = nullptr;
  return table;
}

void* ht_lookup(const hash_table* table, const void* probe) {
  const ht_cell* head = &table->bucket[bucket_index(table, probe)];
  if (head->entry == nullptr) return nullptr;
  for (const ht_cell* cell = head; cell != nullptr; cell = cell->next) {
    if (table->equal(probe, cell->entry)) return cell->entry;
  }
  return nullptr;
}

void* ht_insert(hash_table* table, void* entry) {
  ht_cell* head = &table->bucket[bucket_index(table, entry)];
  if (head->entry != nullptr) {
    for (ht_cell* cell = head; cell != nullptr; cell = cell->next) {
      if (table->equal(entry, cell->entry)) return cell->entry;
    }
    ht_cell* node = take_node(&table->spare_nodes);
    if (node == nullptr) return nullptr;
    node->entry = entry;
    node->next = head->next;
    head->next = node;
    ++table->entry_count;
    return entry;
  }
  head->entry = entry;
  ++table->buckets_used;
  ++table->entry_count;

  const table_tuning* tuning = table->tuning;
  const long double count = table->bucket_count;
  if (table->buckets_used > count * static_cast<long double>(tuning->growth_threshold)) {
    long double request = count * static_cast<long double>(tuning->growth_factor);
    if (!tuning->is_bucket_count) request *= static_cast<long double>(tuning->growth_threshold);
    if (request >= kRequestLimit) return nullptr;
    if (!ht_rehash(table, static_cast<uint32_t>(request))) return nullptr;
  }
  return entry;
}

bool ht_rehash(hash_table* table, uint32_t new_request) {
  hash_table* fresh =
      ht_create(new_request, table->tuning, table->hash, table->equal, table->free_entry);
  if (fresh == nullptr) return false;
  if (!reserve_nodes(table, fresh)) {
    free(fresh->bucket);
    free(fresh);
    return false;
  }
  fresh->spare_nodes = table->spare_nodes;
  table->spare_nodes = nullptr;

  for (ht_cell* old_head = table->bucket; old_head < table->bucket_limit; ++old_head) {
    if (old_head->entry == nullptr) continue;
    ht_cell* overflow = old_head->next;
    ht_cell* new_head = &fresh->bucket[bucket_index(fresh, old_head->entry)];
    if (new_head->entry == nullptr) {
      new_head->entry = old_head->entry;
      ++fresh->buckets_used;
    } else {
      // Reserved above: the spare list cannot run out here.
      ht_cell* node = take_node(&fresh->spare_nodes);
      node->entry = old_head->entry;
      node->next = new_head->next;
      new_head->next = node;
    }
    old_head->entry = nullptr;
    old_head->next = nullptr;
    while (overflow != nullptr) {
      ht_cell* node = overflow;
      overflow = node->next;
      new_head = &fresh->bucket[bucket_index(fresh, node->entry)];
      if (new_head->entry == nullptr) {
        new_head->entry = node->entry;
        ++fresh->buckets_used;
        node->entry = nullptr;
        node->next = fresh->spare_nodes;
        fresh->spare_nodes = node;
      } else {
        node->next = new_head->next;
        new_head->next = node;
      }
    }
  }

  free(table->bucket);
  table->bucket = fresh->bucket;
  table->bucket_limit = fresh->bucket_limit;
  table->bucket_count = fresh->bucket_count;
  table->buckets_used = fresh->buckets_used;
  table->spare_nodes = fresh->spare_nodes;
  free(fresh);
  return true;
}

uint32_t rotate_hash_string(const char* text, uint32_t n) {
  uint32_t h = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    h = (h << 9 | h >> 23) +
        static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  }
  return h % n;
}

void ht_free(hash_table* table) {
  if (table == nullptr) return;
  for (ht_cell* head = table->bucket; head < table->bucket_limit; ++head) {
    if (head->entry == nullptr) continue;
    if (table->free_entry != nullptr) table->free_entry(head->entry);
    for (ht_cell* node = head->next; node != nullptr;) {
      ht_cell* next = node->next;
      if (table->free_entry != nullptr) table->free_entry(node->entry);
      free(node);
      node = next;
    }
  }
  for (ht_cell* node = table->spare_nodes; node != nullptr;) {
    ht_cell* next = node->next;
    free(node);
    node = next;
  }
  free(table->bucket);
  free(table);
}

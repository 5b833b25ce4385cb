// A chained hash table of caller-owned entries (pointers, never copied), with a prime bucket
// count that grows by about 1.414 once more than 80 percent of the buckets are used.
#pragma once

#include <cstddef>
#include <cstdint>

// Growth settings; the program uses only the default (null tuning).
struct table_tuning {
  float shrink_threshold;
  float shrink_factor;
  float growth_threshold;
  float growth_factor;
  bool is_bucket_count;  // the size request is a bucket count, not an expected entry count
};

// A bucket head or an overflow node. A null entry in a head marks an empty bucket.
struct ht_cell {
  void* entry;
  ht_cell* next;
};

// Returns an index below bucket_count.
using ht_hash_fn = uint32_t (*)(const void* entry, uint32_t bucket_count);
// Called with the probe or new entry first, the stored entry second.
using ht_equal_fn = bool (*)(const void* a, const void* b);
using ht_free_fn = void (*)(void* entry);

struct hash_table {
  ht_cell* bucket;
  const ht_cell* bucket_limit;
  uint32_t bucket_count;
  uint32_t buckets_used;
  uint32_t entry_count;
  const table_tuning* tuning;
  ht_hash_fn hash;
  ht_equal_fn equal;
  ht_free_fn free_entry;  // kept for the owner; no operation below calls it
  ht_cell* spare_nodes;
};

// The default tuning: thresholds 0.0 / 0.8, factors 1.0 / 1.414, a request counts entries.
extern const table_tuning default_table_tuning;

// Allocates the chain nodes: malloc, unless a test puts in one that fails when it chooses.
extern void* (*ht_node_alloc)(size_t size);

// A new empty table sized for size_request entries; null when memory fails or the request is
// too large (more than 536870911 buckets).
hash_table* ht_create(uint32_t size_request, const table_tuning* tuning, ht_hash_fn hash,
                      ht_equal_fn equal, ht_free_fn free_entry);

// Stores entry (never null) and returns it; returns the stored equal entry instead when there
// is one (table unchanged). Null when memory fails: for a node, the entry is not stored; for
// growth, the entry is stored all the same (in its bucket of the table as it was, which stays
// whole and usable, and grows on a later insertion).
void* ht_insert(hash_table* table, void* entry);

// The stored entry equal to probe, or null.
void* ht_lookup(const hash_table* table, const void* probe);

// Moves every entry into a new bucket array sized for new_request; false when memory fails, in
// which case the table is as it was.
bool ht_rehash(hash_table* table, uint32_t new_request);

// Rotating string hash of a NUL-terminated text, reduced modulo n (n > 0).
uint32_t rotate_hash_string(const char* text, uint32_t n);

// Releases the table's own storage (buckets, nodes, record), calling free_entry, when set, on
// every entry. The program never calls it; it serves owners that end a table's life early.
void ht_free(hash_table* table);

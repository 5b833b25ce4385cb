// Allocation that never returns failure: when memory runs out the program reports
// "memory exhausted" and ends with status 1. Blocks are released with free().
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

// size bytes; a size of 0 returns whatever malloc(0) gives, null included.
void* checked_malloc(size_t size);

// count * size bytes (size non-zero); ends the program before allocating when the product does
// not fit in 32 bits. A count of 0 never fails.
void* checked_array_malloc(size_t count, size_t size);

// Resizes block (null: a fresh block) to size bytes; a size of 0 never ends the program.
void* checked_realloc(void* block, size_t size);

// The overflow test of checked_array_malloc, then checked_realloc to count * size bytes.
void* checked_array_realloc(void* block, size_t count, size_t size);

// A new copy of text with its terminating NUL.
char* checked_strdup(const char* text);

// Releases a block from the functions above, or any other result whose caller frees it.
struct free_deleter {
  void operator()(void* block) const { std::free(block); }
};

// A block the caller owns, released with free() when it goes out of scope.
template <typename T>
using owned = std::unique_ptr<T, free_deleter>;

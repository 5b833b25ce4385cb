/*
 * Wraps malloc and realloc so that running out of memory ends the run through die_memory_exhausted
 * instead of returning null. The array variants first reject a count-size product above the 32-bit
 * limit.
 */
#include "lib/checked_alloc.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "lib/error.h"

namespace {

// Array sizes are limited to what a 32-bit size holds.
constexpr size_t kSizeLimit = UINT32_MAX;

void check_array_size(size_t count, size_t size) {
  // Dividing avoids overflow: with size 8, any count above 536870911 dies before the product is
  // formed. A size of 0 skips the test.
  if (size != 0 && count > kSizeLimit / size) die_memory_exhausted();
}

}  // namespace

void* checked_malloc(size_t size) {
  void* block = malloc(size);
  // A null result for size 0 is malloc's own answer, not exhaustion.
  if (block == nullptr && size != 0) die_memory_exhausted();
  return block;
}

void* checked_array_malloc(size_t count, size_t size) {
  check_array_size(count, size);
  return checked_malloc(count * size);
}

void* checked_realloc(void* block, size_t size) {
  void* resized = realloc(block, size);
  if (resized == nullptr && size != 0) die_memory_exhausted();
  return resized;
}

void* checked_array_realloc(void* block, size_t count, size_t size) {
  check_array_size(count, size);
  return checked_realloc(block, count * size);
}

char* checked_strdup(const char* text) {
  const size_t length = strlen(text) + 1;
  char* copy = static_cast<char*>(checked_malloc(length));
  memcpy(copy, text, length);
  return copy;
}

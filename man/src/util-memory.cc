// man's memory: allocation that ends the run with message 16 when none can be had.
#include "src/util-memory.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "src/gripes.h"

namespace {

bool (*allocation_refused)(size_t) = nullptr;
int bad_alloc_scopes = 0;

[[noreturn]] void out_of_memory(size_t n) {
  // The message shows an int; a larger request is shown as the largest int.
  fatal(kMsgOutOfMemory, static_cast<int>(std::min<size_t>(n, INT_MAX)));
}

}  // namespace

void* memory_or_null(size_t n) {
  if (allocation_refused != nullptr && allocation_refused(n)) return nullptr;
  // A request for nothing still gets a pointer of its own.
  return malloc(n == 0 ? 1 : n);
}

// What the containers of the whole program allocate: memory, or the end of the run with
// message 16; only the wildcard code, which answers "absent" when memory runs out, gets the
// exception instead.
void* memory_or_end(size_t n) {
  void* p = memory_or_null(n);
  if (p == nullptr) {
    if (bad_alloc_scopes > 0) throw std::bad_alloc();
    out_of_memory(n);
  }
  return p;
}

bad_alloc_allowed::bad_alloc_allowed() {
  ++bad_alloc_scopes;
}
bad_alloc_allowed::~bad_alloc_allowed() {
  --bad_alloc_scopes;
}

void refuse_allocations_for_tests(bool (*refused)(size_t n)) {
  allocation_refused = refused;
}

void* my_malloc(size_t n) {
  void* p = memory_or_null(n);
  if (p == nullptr) out_of_memory(n);
  return p;
}

char* my_strdup(const char* s) {
  const size_t n = strlen(s) + 1;
  char* copy = static_cast<char*>(my_malloc(n));
  memcpy(copy, s, n);
  return copy;
}

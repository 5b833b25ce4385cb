// man's memory: allocation that ends the run with message 16 when none can be had.
#pragma once

#include <stddef.h>
#include <stdlib.h>

#include <memory>

// Memory that ends the run with message 16 when none can be had. The program's operator new
// does the same, so that no exception for exhausted memory ever escapes.
void* my_malloc(size_t n);
char* my_strdup(const char* s);

// Releases memory from my_malloc, my_xsprintf, my_strdup and their kin.
struct release_text {
  void operator()(void* p) const { free(p); }
};
// A string from my_xsprintf, my_strdup and their kin, released at the end of its scope.
using owned_text = std::unique_ptr<char, release_text>;

// While one of these lives, operator new throws std::bad_alloc when memory runs out instead of
// ending the run: the wildcard code catches it and answers "absent".
struct bad_alloc_allowed {
  bad_alloc_allowed();
  ~bad_alloc_allowed();
  bad_alloc_allowed(const bad_alloc_allowed&) = delete;
  bad_alloc_allowed& operator=(const bad_alloc_allowed&) = delete;
};

// Tests only: every allocation (my_malloc, operator new) for which `refused` answers true fails
// as if memory ran out; null puts ordinary allocation back.
void refuse_allocations_for_tests(bool (*refused)(size_t n));

// What the program's operator new (util-new.cc) hands out. memory_or_null: `n` bytes (at least
// one), or null when memory ran out. memory_or_end: the same, but memory that ran out ends the
// run with message 16, or throws std::bad_alloc while a bad_alloc_allowed lives.
void* memory_or_null(size_t n);
void* memory_or_end(size_t n);

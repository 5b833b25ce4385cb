// The program's replacement operator new and delete: memory from man's allocator, so that
// memory that runs out in a container ends the run with message 16. Built as an object linked
// into each program and test explicitly: in a static library the linker would pull it in only
// by chance. The aligned forms are not replaced: they stay the runtime's.
#include <stdlib.h>

#include <new>

#include "src/util-memory.h"

void* operator new(size_t n) {
  return memory_or_end(n);
}
void* operator new[](size_t n) {
  return memory_or_end(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return memory_or_null(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return memory_or_null(n);
}
void operator delete(void* p) noexcept {
  free(p);
}
void operator delete[](void* p) noexcept {
  free(p);
}
void operator delete(void* p, size_t) noexcept {
  free(p);
}
void operator delete[](void* p, size_t) noexcept {
  free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  free(p);
}

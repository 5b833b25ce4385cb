/*
 * Renders a name as `name' with backslash escapes for quotes, backslashes and control bytes, and
 * octal ones for other unprintable bytes. Each result lives in a numbered slot that the next call
 * on that slot overwrites; slot 0 starts on a static buffer, and grown buffers are kept for reuse.
 */
#include "lib/quote.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "lib/checked_alloc.h"
#include "lib/error.h"

namespace {

// Slot numbers at or beyond this count are refused as memory exhaustion: the largest count of
// 8-byte slot records (a size and a pointer on the runtime's 32-bit platform) whose array size
// still fits in 32 bits, 536870911.
constexpr unsigned kSlotLimit = UINT32_MAX / 8;

// Slot 0 starts on this buffer, so short quoted forms never allocate.
constexpr size_t kStaticSlotSize = 256;

// size is the buffer's capacity, terminator included.
struct slot {
  size_t size;
  char* buffer;
};

char slot0_buffer[kStaticSlotSize];
slot static_slots[1] = {{kStaticSlotSize, slot0_buffer}};
// Stays on static_slots until a slot past 0 is first asked for.
slot* slots = static_slots;
unsigned slot_count = 1;

// True only inside quote_name_n: bytes of 0x80 and above then pass unescaped.
bool high_byte_pass = false;

}  // namespace

// Returns the full quoted length whatever size is, writing only what fits, so a result of size or
// more means retry with length + 1 bytes.
size_t quote_into_buffer(char* buffer, size_t size, const char* text) {
  size_t length = 0;
  auto emit = [&](char c) {
    if (length < size) buffer[length] = c;
    ++length;
  };
  auto emit_octal = [&](unsigned char c) {
    emit('\\');
    // The top digit takes two bits: 0xFF becomes \377.
    emit(static_cast<char>('0' + ((c >> 6) & 3)));
    emit(static_cast<char>('0' + ((c >> 3) & 7)));
    emit(static_cast<char>('0' + (c & 7)));
  };
  emit('`');
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    const unsigned char c = *p;
    char escape = 0;
    switch (c) {
      case '\'':
        escape = '\'';
        break;
      case '\\':
        escape = '\\';
        break;
      case '\a':
        escape = 'a';
        break;
      case '\b':
        escape = 'b';
        break;
      case '\t':
        escape = 't';
        break;
      case '\n':
        escape = 'n';
        break;
      case '\v':
        escape = 'v';
        break;
      case '\f':
        escape = 'f';
        break;
      case '\r':
        escape = 'r';
        break;
      default:
        break;
    }
    if (escape != 0) {
      emit('\\');
      emit(escape);
    } else if (c < 0x20 || c == 0x7F) {
      emit_octal(c);
    } else if (c >= 0x80 && !high_byte_pass && !isprint(c)) {
      emit_octal(c);
    } else {
      emit(static_cast<char>(c));
    }
  }
  emit('\'');
  if (length < size) buffer[length] = '\0';
  return length;
}

const char* quote_slot(int slot_number, const char* text) {
  // Restored before return, so quoting between a failing call and its report keeps that errno.
  const int saved_errno = errno;
  const unsigned n = static_cast<unsigned>(slot_number);
  if (slot_number < 0 || n >= kSlotLimit) die_memory_exhausted();
  if (n >= slot_count) {
    const unsigned new_count = n + 1;
    // realloc cannot take the static array, so slot 0's record moves to the heap first; its buffer
    // stays slot0_buffer.
    if (slots == static_slots) {
      slots = static_cast<slot*>(checked_malloc(sizeof(slot)));
      slots[0] = static_slots[0];
    }
    slots = static_cast<slot*>(checked_array_realloc(slots, new_count, sizeof(slot)));
    // A new slot has no buffer: its first quoting measures with size 0, then allocates.
    for (unsigned i = slot_count; i < new_count; ++i) slots[i] = {0, nullptr};
    slot_count = new_count;
  }
  slot& s = slots[n];
  const size_t length = quote_into_buffer(s.buffer, s.size, text);
  if (length >= s.size) {
    s.size = length + 1;
    // slot0_buffer is static, so it is never freed.
    if (s.buffer != slot0_buffer) free(s.buffer);
    s.buffer = static_cast<char*>(checked_malloc(s.size));
    quote_into_buffer(s.buffer, s.size, text);
  }
  errno = saved_errno;
  return s.buffer;
}

const char* quote_name_n(int slot_number, const char* name) {
  // The old setting is put back, so quote_slot calls afterwards escape high bytes again.
  const bool saved = high_byte_pass;
  high_byte_pass = true;
  const char* quoted = quote_slot(slot_number, name);
  high_byte_pass = saved;
  return quoted;
}

const char* quote_name(const char* name) {
  return quote_name_n(0, name);
}

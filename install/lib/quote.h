// Quoting of names in messages: `NAME' with backslash escapes for the apostrophe, the backslash
// and control bytes, kept in numbered result slots so one message can hold two quoted names.
#pragma once

#include <cstddef>

// Writes the quoted form of text into buffer, storing byte k only when k < size, and a NUL
// only when the length is < size. Returns the full length (without NUL) whatever size was.
// Bytes 0x80-0xFF pass unchanged when the high-byte pass is on or isprint() accepts them.
size_t quote_into_buffer(char* buffer, size_t size, const char* text);

// The quoted form of text, held in slot `slot` (>= 0) until the next quoting in that slot;
// never free it. errno is left as it was. A slot of 536870911 or more ends the program with
// "memory exhausted".
const char* quote_slot(int slot, const char* text);

// quote_slot with the high-byte pass on: bytes 0x80-0xFF are always copied unchanged.
const char* quote_name_n(int slot, const char* name);

// quote_name_n in slot 0: for messages with one quoted name.
const char* quote_name(const char* name);

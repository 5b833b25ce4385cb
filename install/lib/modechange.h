// Permission modes written as octal numbers or in symbolic form.
#pragma once

#include <cstdint>

// One compiled operation; a list ends with a record whose flag is kModeEnd.
struct mode_op {
  char op;            // '+', '-' or '='
  uint8_t flag;       // one of the kMode* values
  uint32_t affected;  // bits named by the who letters; 0 when none was named
  uint32_t value;     // bits named by the permission letters (copy: the class's bits)
};

inline constexpr uint8_t kModeEnd = 0;
inline constexpr uint8_t kModeOrdinary = 1;
inline constexpr uint8_t kModeX = 2;     // the permission letters held X
inline constexpr uint8_t kModeCopy = 3;  // copies the current setting of one class

// The compiled list of `text` (the caller frees it with free), or null when `text` is not a
// whole valid mode.
mode_op* compile_mode(const char* text);

// `old_mode` (12 mode bits kept) changed by `list`; bits not named by a who letter are masked
// by `umask`.
unsigned apply_mode_changes(unsigned old_mode, const mode_op* list, unsigned umask);

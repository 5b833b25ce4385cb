// Working-directory handling: changing to names of any length, saving and restoring the
// working directory by name.
#pragma once

#include <cstddef>

#include "lib/filenames.h"

// Names of this length or more do not fit the runtime's path buffer with their terminator, so
// they are followed piece by piece.
inline constexpr size_t kChdirPathMax = kRuntimePathMax;

// Changes the working directory to `name` (written in place while the call runs, unchanged
// afterwards); 0, or -1 with errno set (ENAMETOOLONG when a piece of kChdirPathMax bytes holds
// no '/'). Leaves no descriptor open.
int change_dir_long(char* name);

// The remembered working directory: its absolute name, or null when saving failed.
struct cwd_record {
  char* name = nullptr;
};

// New string: the absolute name of the working directory, or null with errno set; ends the
// run with "memory exhausted" when the system runs out of memory.
char* current_dir_name();

// Fills `record`; 0, or -1 when no name could be had.
int cwd_save(cwd_record* record);

// Returns to the saved directory; 0, or -1 with errno set.
int cwd_restore(const cwd_record* record);

// Frees the saved name.
void cwd_release(cwd_record* record);

// Matching an argument against a list of names: an exact name, or a prefix of names that all
// carry the same value.
#pragma once

#include <cstddef>

// Called after a rejected argument has been reported; must not return. install sets it to its
// usage hint with status 1; unset, the run ends with status 1.
extern void (*argmatch_failure_hook)();

// Index of the name in `names` (ended by a null entry) that `arg` selects. `values` (or null)
// holds one value of `value_size` bytes per name; prefix matches with equal values are one
// choice. An invalid or ambiguous argument is reported with the list of valid names, then
// `hook` (or argmatch_failure_hook when null) ends the run.
ptrdiff_t match_arg_or_die(const char* context, const char* arg, const char* const* names,
                           const void* values, size_t value_size, void (*hook)() = nullptr);

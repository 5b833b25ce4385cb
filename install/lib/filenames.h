// Name operations of install. Names are byte strings whose separators and drive prefix are the
// platform's (jastel::is_separator, jastel::drive_prefix_length; on Linux '/' alone, and no drive
// prefix); every operation skips a drive prefix before looking at separators. New strings come
// from checked_malloc and belong to the caller (free).
#pragma once

#include <cstddef>

// The runtime's PATH_MAX: its path buffer holds 259 bytes, the terminating NUL included, so the
// longest name one of its calls takes has 258 bytes.
inline constexpr size_t kRuntimePathMax = 259;

// The last component of `name`, trailing separators included; a name of separators only gives
// its root ("/" or "//"; the last separator of three or more). Points into `name`.
const char* base_component(const char* name);
char* base_component(char* name);

// Length of a last component without its trailing separators; at least 1 when the component is
// not empty ("//" counts 2).
size_t base_component_length(const char* component);

// Cuts the trailing separators off `name` in place (a root is never shortened); true when
// something was cut.
bool drop_trailing_slashes(char* name);

// New string: the directory part of `name` ("." when there is none; the drive prefix kept).
char* parent_dir_name(const char* name);

// New string: `name` (less its drive prefix and leading separators) placed inside `directory`.
char* join_file_name(const char* directory, const char* name);

// True when both names denote the same entry of the same directory. Ends the run (status 1)
// when the status or the name-length limit of a directory cannot be had.
bool same_dir_entry(const char* first, const char* second);

// Whether `name` exists only through one of the runtime's name rules: 1 when it is not stored
// but NAME.exe is; 0 for a name that ends in '.' or '/', or that is stored as itself (a link
// included); -1 when it cannot be judged (empty, longer than 258 bytes, not found at all, or
// another failure of the link query). errno is left unchanged.
int is_suffix_alias(const char* name);

// Single form: `name`, or a new string `name` + ".exe" when `name` does not end in ".exe" (any
// case, more than 4 bytes) and is_suffix_alias(name) is 1.
const char* complete_exe_suffix(const char* name);

// Pair form: completes `*source` as above; only then `*dest` gains ".exe" too, unless it is
// empty, ends in '.' or already ends in ".exe". Returns whether the source was completed.
// Replaced names are new strings that are never freed.
bool complete_exe_suffix(const char** source, const char** dest);

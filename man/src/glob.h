// Shell-style wildcard expansion of path names: '*', '?', bracket sets with '!' and ranges, and
// '\' quoting, in any directory level. Names beginning with '.' match a wildcard only when the
// pattern spells the dot.
#pragma once

// '*' and '?' do not match a leading '.' of a name (1, never changed).
namespace settings {
extern int noglob_dot_filenames;
}  // namespace settings
// Test hook: the number of directories read so far. A directory whose entries have not changed
// for a while is read once per run, however many patterns are matched against it.
extern int glob_directory_reads;

// The "cannot be opened" result of glob_filename and glob_vector: a directory needed by the
// pattern cannot be opened, or the directory part matched no directory. Not a list.
extern char** const glob_cannot_open;

// Expands the pattern: a null-terminated list of new path strings (possibly empty) owned by the
// caller, glob_cannot_open, or null when memory ran out.
char** glob_filename(const char* pathname);
// 1 when the pattern holds a wildcard.
int glob_pattern_p(const char* pattern);
// 1 when `text` matches `pattern` as a whole; with dot_special the leading-dot rule applies.
int glob_match(const char* pattern, const char* text, int dot_special);
// The names of the entries of `dir` matching `pat`, in the reverse of the reading order.
char** glob_vector(const char* pat, const char* dir);
// Prefixes every name with `dir` and "/", releasing `array`; null when memory runs out.
char** glob_dir_to_array(const char* dir, char** array);
// Releases a list from glob_filename (null and glob_cannot_open are ignored).
void glob_release(char** list);

// Tests only: the kept directory listings dropped, glob_directory_reads back to 0 and
// noglob_dot_filenames to 1.
void reset_glob_for_tests();

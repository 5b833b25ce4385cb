// The program name, the privilege stubs, file predicates and the stdout check of man. The command
// runner, the interrupt handling and memory have headers of their own: util-pipeline.h,
// util-signals.h and util-memory.h.
#pragma once

#include <stdio.h>
#include <sys/stat.h>

// Opens the empty device on each of descriptors 0, 1 and 2 that is closed, so that no file man
// opens later takes the place of a standard stream. Called first thing at start.
void open_standard_descriptors();

// Exit hook (registered with atexit): closes standard output and, when output was lost, writes
// "write error" with the system error and ends the run with status 1.
void close_stdout_at_exit();

// Turns '\' into '/' in `s` in place and returns a copy of its last component.
char* mkprogname(char* s);

// Privilege stubs, inert: the run never holds set-user-id privileges. The ids are placeholders
// left at 0, not the process's ids (they never mean root), and suid stays 0.
namespace settings {
extern int ruid, euid, rgid, egid;
extern int suid;  // whether the run holds set-user-id privileges: always 0
}  // namespace settings
void get_permissions();
void no_privileges();

// Whether `path` is a regular file after following links: only such a file is a page.
bool is_regular_file(const char* path);
// Whether a file belongs to root or to the run's effective user, the two owners man gives cat
// pages: in a cat directory only such a file is a cat page, any other counts as none.
bool is_cat_page_owner(const struct stat& st);
// Whether `path`, links followed, is a regular file that is_cat_page_owner.
bool is_cat_page_file(const char* path);

// Compares two files: -1 `fa` missing or empty, -2 `fb` missing or empty, -3 both; otherwise 1
// when `fa` was modified later than `fb` (to the nanosecond), else 0.
int is_newer(const char* fa, const char* fb);
// The results of is_newer besides 1 and 0.
inline constexpr int kFirstMissing = -1;
inline constexpr int kSecondMissing = -2;
inline constexpr int kBothMissing = -3;
// The same comparison of statuses already taken; null stands for a file without status.
int is_newer_status(const struct stat* a, const struct stat* b);

// Command lines and commands, memory, the program name and the privilege stubs of man.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

// The command line that my_xsprintf gives for a refused value; recognised by its beginning.
inline constexpr char kRefusalMarker[] = "/unsafe/";
inline constexpr size_t kRefusalMarkerLength = sizeof kRefusalMarker - 1;

// True when `command` starts with the refusal marker: a refused command line, or a pipeline
// built on one.
bool is_refused_command(const char* command);

// Formats a command line: %s a text unchanged, %S a path and %Q a search word (refused when they
// hold a shell-special character), %c, %d, %o. Returns a new string owned by the caller: the
// command line, or a copy of the refusal marker. An unknown conversion ends the run.
char* my_xsprintf(const char* format, ...);
// An odd -d count makes the run a dry run: commands are only shown, and no file changes.
bool is_dry_run();
// Runs a command line through the POSIX shell and gives its exit status. In a dry run (odd debug
// count) it only shows the command and gives 0; a refused command is shown, not run, and gives 1.
int do_system_command(const char* command, int silent);
// What a pipeline run by do_pipeline_command gives.
struct pipeline_status {
  // 0 when it succeeded; else the status of the leftmost stage that failed, or the shell's own
  // when no stage did (the directory change failed, or no shell started).
  int status;
  // That stage, counted from 0 at the left; -1 when no stage failed.
  int failed_stage;
  // The number of stages the pipeline was run as.
  int stages;
  // The command was refused and not run.
  bool refused;
};
// Runs the pipeline `pipeline` through the shell, in the directory `dir` when that is not null
// (the command is then "(cd DIR && PIPELINE)"), with its standard output on `output` when that
// is not -1. Every stage's status counts, whatever the shell: a stage ended by a broken pipe (its
// reader quit, as a pager does when told to) has not failed. Message 14 names the command
// unless `silent`; the dry run and a refused command as do_system_command.
pipeline_status do_pipeline_command(const char* dir, const char* pipeline, int output, int silent);

// A stream reading the standard output of the command line, or null when it cannot be started.
// The refusal marker starts nothing and gives an empty stream.
FILE* my_popen(const char* command, const char* type);
// Closes a stream from my_popen: the command's exit status as pclose gives it, 0 for the empty
// stream of a refused command; -1 on failure.
int my_pclose(FILE* stream);

// A clean-up that runs when the run ends because of an interrupt during a command (for instance
// removing a partly written cat page). One at a time; null clears it.
void set_interrupt_cleanup(void (*cleanup)(void* arg), void* arg);

// The writing of a file that may only appear whole (a cat page). From begin_guarded_write on,
// SIGINT, SIGHUP and SIGTERM only mark the run as interrupted, and the command run meanwhile ends
// the run with status 1 after `cleanup` (set as by set_interrupt_cleanup). hold_guarded_write
// does so at once when one has arrived, and otherwise holds the three back for the last steps of
// the write; end_guarded_write drops a SIGINT held meanwhile, puts back their previous handling
// and lets a SIGHUP or SIGTERM held meanwhile take effect.
void begin_guarded_write(void (*cleanup)(void* arg), void* arg);
void hold_guarded_write();
void end_guarded_write();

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

// Exit hook (registered with atexit): closes standard output and, when output was lost, writes
// "write error" with the system error and ends the run with status 1.
void close_stdout_at_exit();

// Turns '\' into '/' in `s` in place and returns a copy of its last component.
char* mkprogname(char* s);

// Privilege stubs, inert: the run never holds set-user-id privileges. The ids are placeholders
// left at 0, not the process's ids (they never mean root), and suid stays 0.
extern int ruid, euid, rgid, egid;
extern int suid;  // whether the run holds set-user-id privileges: always 0
void get_permissions();
void no_privileges();

// Whether `path` is a regular file after following links: only such a file is a page.
bool is_regular_file(const char* path);
// Opens a page file for reading, never waiting on a fifo or a device: the stream, or null. On
// null, `*not_regular` tells that something other than a regular file stands there (no system
// error then); otherwise errno tells why the open failed.
FILE* open_page_file(const char* path, bool* not_regular);

// Compares two files: -1 `fa` missing or empty, -2 `fb` missing or empty, -3 both; otherwise 1
// when `fa` was modified later than `fb` (to the nanosecond), else 0.
int is_newer(const char* fa, const char* fb);

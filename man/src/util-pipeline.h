// How man runs a command line and what its status means: the formatting of command lines with
// the refusal of shell-special values, the shell runner, pipelines with every stage's status,
// and the streams of the first-line reads.
#pragma once

#include <stddef.h>
#include <stdio.h>

// The command line that my_xsprintf gives for a refused value; recognised by its beginning.
inline constexpr char kRefusalMarker[] = "/unsafe/";
inline constexpr size_t kRefusalMarkerLength = sizeof kRefusalMarker - 1;

// True when `command` starts with the refusal marker: a refused command line, or a pipeline
// built on one.
bool is_refused_command(const char* command);

// Formats a command line: %s a text unchanged, %S a path and %Q a search word (refused when they
// hold a shell-special character, a path also when it starts with '#' or '-'), %c, %d, %o.
// Returns a new string owned by the caller: the command line, or a copy of the refusal marker.
// An unknown conversion ends the run.
char* my_xsprintf(const char* format, ...);
// An odd -d count makes the run a dry run: commands are only shown, and no file changes.
bool is_dry_run();
// How do_system_command runs a command line.
struct command_options {
  // No message 14 when the command fails.
  bool silent = false;
};
// Runs a command line through the POSIX shell and gives its exit status. In a dry run (odd debug
// count) it only shows the command and gives 0; a refused command is shown, not run, and gives 1.
int do_system_command(const char* command, command_options options = {});
// What a pipeline run by do_pipeline_command gives.
struct pipeline_status {
  // 0 when no stage failed; else the status of the leftmost stage that failed, or the shell's own
  // when no stage did (the directory change failed, or no shell started).
  int status;
  // That stage, counted from 0 at the left; -1 when no stage failed.
  int failed_stage;
  // The number of stages the pipeline was run as.
  int stages;
  // The command was refused and not run.
  bool refused;
  // Every stage ran and reported how it ended; false when the shell could not run the pipeline
  // as written (a syntax error, a shell killed or none started), whatever the shell's status.
  bool complete;

  // The pipeline ran whole and no stage failed.
  bool succeeded() const { return !refused && complete && status == 0; }
};
// How do_pipeline_command runs a pipeline.
struct run_options {
  // The directory it runs in (the command is then "(cd DIRECTORY && PIPELINE)"); null: man's.
  const char* directory = nullptr;
  // The descriptor its standard output goes to; -1: man's standard output.
  int output = -1;
  // The descriptor its standard input comes from; -1: man's standard input.
  int input = -1;
  // No report_pipeline_failure when it fails.
  bool silent = false;
};
// Runs the pipeline `pipeline` through the shell as `options` say, and returns once every stage
// has ended (not every shell waits for them all). Every stage's status counts, whatever the
// shell: a stage ended by a broken pipe (its reader quit, as a pager does when told to) has not
// failed, and a pipeline that did not run whole has. The stages' programs get no descriptor of
// man's beyond 0, 1 and 2. report_pipeline_failure tells of a failure unless silent; the dry run
// and a refused command as do_system_command.
pipeline_status do_pipeline_command(const char* pipeline, const run_options& options = {});
// Tells of a pipeline that did not succeed, shown as `command`: message 14 with the failed
// stage's status, or with the shell's when none started; message 86 when the shell ran but did
// not run every stage to its end. Nothing for a pipeline that succeeded.
void report_pipeline_failure(const char* command, const pipeline_status& status);

// A stream reading the standard output of the command line, or null when it cannot be started.
// The command starts with the default broken-pipe action. The refusal marker starts nothing and
// gives an empty stream.
FILE* my_popen(const char* command, const char* type);
// A stream reading the standard output of the command line, run by the POSIX shell with the
// descriptor `input` as its standard input (and no other descriptor of man's beyond 2), or null
// when it cannot be started. The command starts with the default broken-pipe action. The
// refusal marker starts nothing and gives an empty stream.
FILE* my_popen_from(const char* command, int input);
// Closes a stream from my_popen or my_popen_from: the command's exit status as pclose gives it, 0
// for the empty stream of a refused command; -1 on failure.
int my_pclose(FILE* stream);

// Failure reports of `install`: one line on standard error, the program name first, and the end
// of the run where the caller asks for it; plus the exit hook that turns a failed standard
// output into "write error".
#pragma once

// The status of every fatal report and of a run that failed.
constexpr int kFailureStatus = 1;

// argv[0] exactly as given; set once at the very start of main, the prefix of every message.
extern const char* program_name;

// Flushes standard output, then writes "PROGRAM: " + the formatted message + (when errnum is
// not 0) ": " + the system's text for errnum + "\n" to standard error. A non-zero status ends
// the program with that status and does not return.
[[gnu::format(printf, 3, 4)]] void report_error(int status, int errnum, const char* format, ...);

// Exit hook (register with atexit): closes standard output and reports "write error" with
// status 1 when an earlier write or the close failed. Silent when standard output was never
// open and nothing was written to it.
void close_stdout_at_exit();

// Reports "memory exhausted" and ends the program with status 1.
[[noreturn]] void die_memory_exhausted();

// Called in a forked child right after fork: from then on reports neither flush the parent's
// buffered standard output a second time nor run the parent's exit hooks; a fatal report ends
// the child with _exit.
void mark_child_process();

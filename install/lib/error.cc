#include "lib/error.h"

#include <errno.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdarg>

const char* program_name = "install";

namespace {

bool in_child = false;
bool stdout_closed = false;

}  // namespace

void mark_child_process() {
  in_child = true;
}

void report_error(int status, int errnum, const char* format, ...) {
  // In a forked child the buffer of standard output is the parent's: writing it would print
  // the parent's pending output twice.
  if (!in_child && !stdout_closed) fflush(stdout);
  fprintf(stderr, "%s: ", program_name);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  if (errnum != 0) {
    const char* text = strerror(errnum);
    fprintf(stderr, ": %s", text != nullptr ? text : "Unknown system error");
  }
  putc('\n', stderr);
  fflush(stderr);
  if (status != 0) {
    if (in_child) _exit(status);
    exit(status);
  }
}

void close_stdout_at_exit() {
  if (in_child) return;
  const bool had_error = ferror(stdout) != 0;
  const bool nothing_pending = __fpending(stdout) == 0;
  const bool closed = fclose(stdout) == 0;
  const int errnum = closed ? 0 : errno;
  stdout_closed = true;
  if (closed && !had_error) return;
  if (errnum == EBADF && !had_error && nothing_pending) return;
  // The program is already inside exit(): end it directly rather than enter exit() again.
  report_error(0, errnum, "%s", "write error");
  _exit(kFailureStatus);
}

void die_memory_exhausted() {
  report_error(kFailureStatus, 0, "%s", "memory exhausted");
  abort();  // not reached: status 1 ends the program
}

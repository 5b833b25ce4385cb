// Writing man's numbered messages on standard error.
#include "src/gripes.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "src/msg.h"
#include "src/settings.h"

const char* getmsg(int n) {
  if (n <= 0 || n >= kMessageCount) {
    fprintf(stderr, "man: internal error - cannot find message %d\n", n);
    exit(1);
  }
  return msg[n];
}

// The table's texts are formats chosen by number, so the format is not a literal here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

void gripe(int n, ...) {
  const char* text = getmsg(n);
  va_list ap;
  va_start(ap, n);
  vfprintf(stderr, text, ap);
  va_end(ap);
  fflush(stderr);
}

void fatal(int n, ...) {
  // The prefix comes first, so an invalid number still shows whose run ended.
  fprintf(stderr, "%s: ", settings::progname != nullptr ? settings::progname : "man");
  const char* text = getmsg(n);
  va_list ap;
  va_start(ap, n);
  vfprintf(stderr, text, ap);
  va_end(ap);
  exit(1);
}

#pragma GCC diagnostic pop

// Writing man's numbered messages on standard error.
#pragma once

#include "src/msg.h"  // the message numbers callers name

// The text of message n (1 to 85, named in msg.h). Any other number writes
// "man: internal error - cannot find message %d\n" and ends the run with status 1.
const char* getmsg(int n);
// Writes message n formatted with the arguments, then flushes standard error.
void gripe(int n, ...);
// Writes progname, ": " and message n formatted with the arguments, and exits with status 1.
[[noreturn]] void fatal(int n, ...);

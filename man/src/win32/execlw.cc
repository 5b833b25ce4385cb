// Spawning a program with an argument list.
#include "src/win32/execlw.h"

#include <stdarg.h>

#include <vector>

#include "src/win32/execvw.h"

int spawnlp_wrapper(int mode, const char* filename, ...) {
  std::vector<char*> argv;
  va_list ap;
  va_start(ap, filename);
  // Collects the arguments after filename up to the first null one, which ends the loop.
  for (char* arg = va_arg(ap, char*); arg != nullptr; arg = va_arg(ap, char*)) argv.push_back(arg);
  va_end(ap);
  // Terminates the vector; a call with no arguments leaves only this null, so spawnvp_wrapper
  // returns -1 with errno EINVAL.
  argv.push_back(nullptr);
  return spawnvp_wrapper(mode, filename, argv.data());
}

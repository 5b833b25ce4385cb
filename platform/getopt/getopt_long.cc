#include "getopt/getopt_long.h"

// Placeholder until the parser lands.
namespace kit_getopt {
char* optarg = nullptr;
int optind = 1;
int optopt = '?';
int opterr = 1;
void set_diagnostics(diagnostics) {}
int getopt_long(int, char**, const char*, const option*, int*) { return -1; }
}  // namespace kit_getopt

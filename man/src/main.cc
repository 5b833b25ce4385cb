/*
 * Entry point: calls open_standard_descriptors first, then returns man_main's result as the exit
 * status.
 */
#include "src/man.h"
#include "src/util.h"

int main(int argc, char** argv) {
  open_standard_descriptors();
  return man_main(argc, argv);
}

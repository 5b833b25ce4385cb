#include "src/man.h"

int main(int argc, char** argv) {
  return man_main(argc, argv);
}

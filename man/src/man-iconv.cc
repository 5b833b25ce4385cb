#include "src/man-iconv.h"

// Pages are passed to the formatter in the bytes they hold.
const char* get_converter(const char* /*path*/) {
  return nullptr;
}

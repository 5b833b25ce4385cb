// A page file opened once for reading: never through a link at its last component, never a fifo
// or device put at its name, and then read only through that descriptor.
#pragma once

#include <sys/stat.h>

#include "src/unique-fd.h"

// A page file opened once for reading, never through a link at its last component and never a
// fifo or device put at its name: the open does not wait, and the file opened is the regular
// file looked at. Reads block again once it is open.
struct opened_page {
  unique_fd fd;          // -1 when it cannot be read
  bool present = false;  // something stands at the name
  bool regular = false;  // it is a regular file (the one opened, when open)
  struct stat st {};     // its status (the descriptor's, when open)
};
// Opens the page `name` of the directory `dir` as opened_page says. When nothing stands there,
// errno tells why.
opened_page open_page_at(int dir, const char* name);
// Opens the page at `path` as open_page_at does: the links that its last component names are
// read and followed here, each in the directory it stands in, so the last open never follows
// one.
opened_page open_page(const char* path);

// A page file opened once for reading: never through a link at its last component, never a fifo
// or device put at its name, and then read only through that descriptor.
#pragma once

#include <sys/stat.h>

#include "trustwalk/unique-fd.h"

// man's descriptors are owned by the kit's one descriptor owner.
using trustwalk::unique_fd;

// A page file opened once for reading, never through a link at its last component and never a
// fifo or device put at its name: the open does not wait, and the file opened is the regular
// file looked at. Reads block again once it is open. Whether it was opened is `opened()`, not
// `regular`: a regular file may stand there unopened (one the run may not read).
struct opened_page {
  unique_fd fd;          // the page, open for reading; -1 when it was not opened
  bool present = false;  // something stands at the name
  bool regular = false;  // what stands there is a regular file, opened or not; false when
                         // something else took its place before the open
  struct stat st {};     // its status (the descriptor's, when opened)

  bool opened() const { return fd.get() >= 0; }
};
// Opens the page `name` of the directory `dir` as opened_page says. When nothing stands there,
// errno tells why.
opened_page open_page_at(int dir, const char* name);
// Opens the page at `path` as open_page_at does, in the directory where the trusted walk of
// `path` (trustwalk.h, judging nothing) ends: every link on the way, the last component's too, is
// read and followed by the walk, each in the directory it stands in, so the last open never
// follows one.
opened_page open_page(const char* path);

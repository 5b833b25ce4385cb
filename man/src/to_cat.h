// The man-to-cat path mapping and the man tree root of a page path.
#pragma once

// The cat page path of the man page path `name0` (with `ext` appended when given) under the
// standard flags; a new string, or null when the path does not map.
char* convert_to_cat(const char* name0, const char* ext, int standards);
// A copy of `name` cut at its second-to-last '/' (the man tree root), or null with fewer than
// two '/'.
char* mandir_of(const char* name);

// Creating a directory with all its missing ancestors.
#pragma once

#include <sys/types.h>

// Creates `name` (mode `mode`) and its missing ancestors (mode `parent_mode`), giving what it
// creates `owner` and `group` unless both are -1 (an id of -1 is left unchanged). An existing
// directory is left alone with `preserve_existing`, else given owner, group and, when `mode` holds
// bits above 0777, `mode`. `verbose_format` (one "%s", or null) is reported for each directory
// made. Returns false after any reported failure.
//
// The chain is walked through directory descriptors, never by a name that another user could
// change between a check and a use: each component is opened from its parent's descriptor
// without following a symbolic link, a directory made is opened the same way, and owners and
// modes are given through those descriptors. A link in the name is followed only when root or
// the run's user owns it (its target walked the same way); a directory the run made is never
// reached through a link. The working directory is never changed, so names of any length work.
bool make_dir_with_ancestors(const char* name, mode_t mode, mode_t parent_mode, uid_t owner,
                             gid_t group, bool preserve_existing, const char* verbose_format);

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
// the run's user owns it (its target walked the same way; another user's link is reported as
// such); a directory the run made is never reached through a link, and is taken only while it
// is the run's user's and empty. A directory made with the temporary mode is reached again from
// the one below it (or from the start) and checked to be the same when its mode is given, so
// the descriptors open stay few however long the chain. The working directory is never changed.
bool make_dir_with_ancestors(const char* name, mode_t mode, mode_t parent_mode, uid_t owner,
                             gid_t group, bool preserve_existing, const char* verbose_format);

// For -D: makes `name` and its missing ancestors as make_dir_with_ancestors does with
// `preserve_existing` (every one with `mode`), and walks every component by the same link rule
// also when the whole name exists. Returns a descriptor of the last directory, open only for
// looking up, making and changing names in it (the caller closes it), or -1 after a reported
// failure.
int open_dir_with_ancestors(const char* name, mode_t mode, uid_t owner, gid_t group,
                            const char* verbose_format);

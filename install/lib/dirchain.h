// Creating a directory with all its missing ancestors.
#pragma once

#include <sys/types.h>

// Creates `name` (mode `mode`) and its missing ancestors (mode `parent_mode`), giving what it
// creates `owner` and `group` unless both are -1 (an id of -1 is left unchanged). An existing
// directory is left alone with `preserve_existing`, else given owner, group and, when `mode` holds
// bits above 0777, `mode`. `verbose_format` (one "%s", or null) is reported for each directory
// made. Returns false after any reported failure; stores in *cwd_error the errno of a failed return
// to the starting working directory (never clears it).
bool make_dir_with_ancestors(const char* name, mode_t mode, mode_t parent_mode, uid_t owner,
                             gid_t group, bool preserve_existing, const char* verbose_format,
                             int* cwd_error);

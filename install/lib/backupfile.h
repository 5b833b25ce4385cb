// Backup file names and the backup control values.
#pragma once

#include <cstddef>

// Backup types, as copy_options.backup_type holds them (a signed 32-bit value).
enum backup_kind : int {
  kNoBackups = 0,
  kSimpleBackups = 1,
  kExistingNumberedBackups = 2,  // numbered when numbered backups exist, else simple
  kNumberedBackups = 3,
};

// Suffix of simple backups; "~" until the driver replaces it (any text, the empty one too).
extern const char* backup_suffix;

// The control values of --backup and VERSION_CONTROL (null-ended) and their types.
extern const char* const backup_control_names[];
extern const backup_kind backup_control_types[];

// New string (the caller frees it): the backup name of `file` for a `type` other than
// kNoBackups, shortened to the directory's name-length limit. `numbered`, when given, tells
// whether a numbered name was chosen (also when the cut left nothing of its ending). Never fails.
char* backup_file_name(const char* file, backup_kind type, bool* numbered = nullptr);

// Writes into *buffer (which holds a name of `length` bytes in `size` bytes, and may be
// replaced by a larger one) the file name + ".~N~" with N one more than the highest numbered
// backup in its directory, or ".~1~" when there is none. Returns 0 (found), 1 (found, and N
// has one digit more than the highest number) or 2 (none, or the directory cannot be read).
int scan_numbered_backups(char** buffer, size_t size, size_t length);

// When *name is `length` bytes of a file name followed by a numbered ending (".~N~"), gives it
// the ending with N one higher (*name may be replaced by a larger block) and returns true;
// otherwise (a name cut to the length limit, one shorter than `length` included) leaves it and
// returns false. Nothing past the name's terminating NUL is read or written.
bool next_numbered_backup(char** name, size_t length);

// Backup type named by `control` (null or empty: by VERSION_CONTROL, and
// kExistingNumberedBackups when that is unset or empty). An invalid or ambiguous value is
// reported and ends the run.
backup_kind backup_type_from_env(const char* context, const char* control);

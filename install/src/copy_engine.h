// The copy engine of `install`: one SOURCE to one DEST, with the refusals that keep data safe,
// the backup or removal of an existing DEST, and the destination table of a run into a
// directory. The bytes themselves go through the data copy (src/data_copy.h). Every failure is
// reported here (status 0); an old DEST is never lost: a failed copy puts its backup back.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "src/data_copy.h"

// One DEST created in this run. A lookup probe has the same shape; its name is not copied.
struct dest_entry {
  char* name;  // DEST as the engine used it (after ".exe" completion)
  ino_t inode;
  dev_t device;
};

// Copies SOURCE to DEST for install: checks the record's invariants, completes the names with
// ".exe" where the runtime's rule asks for it, then runs copy_entry. True when copied. The
// program itself calls copy_start_completed; the documented entry point stays for other callers.
bool copy_start(const char* source, const char* dest, const copy_options* co);

// copy_start for names that the caller has completed already (completing them again would only
// ask the file system the same questions). `source_status`, when not null, is SOURCE's status
// (links followed) that the caller took under this very name; it stands for the engine's own.
// `copy`, when not null, receives the new DEST's status as taken right after its creation (its
// identity, for the steps that follow the copy). `copy_fd`, when not null, receives the
// descriptor the copy was written through (open for reading and writing), which the caller then
// closes; otherwise it is closed here. `dest_dir`, when not -1, is the directory DEST lies in
// as the caller walked to it (-D): DEST is then removed, backed up, renamed and made as its
// last component in that directory, never through its directory part.
bool copy_start_completed(const char* source, const char* dest, const copy_options* co,
                          const struct stat* source_status, struct stat* copy = nullptr,
                          int* copy_fd = nullptr, int dest_dir = -1);

// After copy_start_completed handed over the copy's descriptor, the backup it made of an old
// DEST (if any) stays ready to return, on a signal too, until the caller is done with the file:
// keep (the install is complete, or failed after DEST was whole) leaves it; otherwise it takes
// DEST's name again, as after a failed copy (reported; the verbose "(unbackup)" line).
void settle_backup(bool keep);

// The whole road of one copy: examination, same-file and just-created refusals, the opening of
// SOURCE (before anything changes; never waiting for a FIFO's writer before it is known to be
// the file examined), backup or removal of an existing DEST (a symbolic link DEST is itself
// replaced; a numbered backup never replaces an existing name: a taken number gives way to the
// next, and a name cut to the length limit that is taken refuses the operand), the verbose line,
// the data copy, the destination table; a failed data copy puts the backup back. Reports every
// failure (status 0) and returns false; true when copied.
bool copy_entry(const char* source, const char* dest, const copy_options* co);

// Whether the copy may go on although DEST exists. The stat records were taken with links
// followed.
bool check_same_file(const char* source, const struct stat* source_status, const char* dest,
                     const struct stat* dest_status, const copy_options* co);

// Stores a new destination table in co->dest_table (left empty when memory fails).
void create_dest_table(copy_options* co);

// Whether the process may give a file any owner: its effective user id is 0.
bool can_chown_any();

// The destination table's hash, equality and release functions.
uint32_t dest_entry_hash(const void* entry, uint32_t bucket_count);
bool dest_entry_equal(const void* a, const void* b);
void dest_entry_free(void* entry);

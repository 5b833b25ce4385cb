// Strip for `install`: the installed copy is stripped through a private copy, in a directory
// that only this run's user may write (DEST's directory may belong to someone else, who could
// put another file under DEST's name while strip runs), and the stripped bytes are written back
// through the descriptor the copy was written through.
#pragma once

// Strips the copy open on `copy_fd` (for reading and writing) that was installed as `dest`.
// The private copy keeps DEST's last name and the copy's mode, 0600. Its directory is made beside
// DEST; below TMPDIR (else /tmp) where one of the run's own cannot be made there or the copy
// does not fit there. It goes, with all that strip left in it, on every way out (the rescue
// removes it on a signal). Ends the run ("strip failed", the backup of an old DEST back under
// its name) when strip cannot be started or fails, or DEST cannot be written. False when DEST is
// stripped but what strip left could not all be removed (reported). With `dest_dir` (not -1)
// "beside DEST" is that directory, which the caller walked to, never DEST's directory by name.
bool strip_copy(int copy_fd, const char* dest, int dest_dir = -1);

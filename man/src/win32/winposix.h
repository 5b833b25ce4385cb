// Path separators and the absolute-path test of man.
//
// The calls of man that only Linux and its C library offer, where a build for Windows has to
// put something of its own:
// - SIGSTKFLT, SIGIO and SIGPWR, among the signals that end the process during a guarded write
//   (kEndingSignals, src/util-signals.cc): taken only where the system defines them.
// - posix_spawn_file_actions_addclosefrom_np (spawnvp_wrapper, src/win32/execvw.cc): closes
//   every descriptor of man's above those given to the started program.
// - O_PATH, and readlinkat with an empty name on the descriptor it gives (the trusted walk
//   that man's paths take, platform/trustwalk/trustwalk-linux.cc): the owner and target of a
//   symbolic link, read from the one link opened. A build for Windows gives the walk a
//   trustwalk-win32.cc of its own.
#pragma once

// Replaces every '\' by '/' in place and returns `pathname` (null gives null).
char* win32path_transform(char* pathname);
// Converts in place as above, then 1 when the path begins with '/' or its second and third
// characters are ':' and '/', else 0.
int win32path_is_absolute(char* pathname);

// The POSIX shell that runs man's commands.
#pragma once

#include <span>

#include "src/win32/execvw.h"

// Runs `commands` with the shell's -c and waits: the shell's exit status (128 + the signal for a
// death by signal), or a negative value when no shell can be started. The first command settles
// the shell: SHELL when its last component, less a ".exe" ending, names a POSIX shell whose
// pipelines man can read (sh, bash, dash, mksh, pdksh, zsh, ash, yash, posh; not ksh or ksh93),
// then bash, pdksh, zsh, ash, sh; the first that starts is kept. `descriptors` are given to the
// shell in place of man's own (spawnvp_wrapper).
int win32run_command_sequence(const char* commands,
                              std::span<const spawn_descriptor> descriptors = {});

// Tests only: forgets the shell choice, as at program start.
void reset_wincmds_for_tests();

// Spawning a program found along PATH.
#pragma once

#include <span>

// A descriptor of man's (`from`) that the started program gets as its descriptor `to`.
struct spawn_descriptor {
  int from;
  int to;
};

// A program that a signal ended has this plus the signal as its status, as the shells report it.
inline constexpr int kSignalStatusBase = 128;

// Mode kSpawnWait: start `filename` with `argv` and wait; its exit status (kSignalStatusBase +
// the signal for a death by signal), or -1 when it cannot be started. `descriptors` are put in
// place in the program before it starts; besides them it gets descriptors 0, 1 and 2 as they
// stand, and no other.
inline constexpr int kSpawnWait = 0;
// Mode kSpawnNoWait: the same start, without the wait: the program's process id, or -1. The
// caller waits for it.
inline constexpr int kSpawnNoWait = 1;
int spawnvp_wrapper(int mode, const char* filename, char* const argv[],
                    std::span<const spawn_descriptor> descriptors = {});

// Spawning a program found along PATH.
#pragma once

// Mode kSpawnWait: start `filename` with `argv` and wait; its exit status (128 + the signal
// for a death by signal), or -1 when it cannot be started.
inline constexpr int kSpawnWait = 0;
int spawnvp_wrapper(int mode, const char* filename, char* const argv[]);

// Spawning a program with an argument list.
#pragma once

// spawnvp_wrapper with the arguments after `filename` (ending with a null entry) as a vector.
int spawnlp_wrapper(int mode, const char* filename, ...);

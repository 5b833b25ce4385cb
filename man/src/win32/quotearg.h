// Quoting an argument vector so that a program that splits its command line by the Windows
// runtime's rules receives exactly these strings. Inert here: the program never calls it, since
// commands run through the POSIX shell.
#pragma once

// A new vector: elements needing quotes are quoted copies, the others the strings of `argv`
// themselves. Null when argv is null or empty or memory runs out (errno ENOMEM).
char** get_quoted_argv(char* const argv[]);
// Releases a vector from get_quoted_argv (its quoted copies and itself); null is ignored.
void purge_quoted_argv(char** argv);

// man's options, default options, and the choice of pager, browser and HTML pager.
#pragma once

// The version text of man.
inline constexpr char kManVersion[] = "1.6-sorquil-beta-1";

// Parses the command line, reads the configuration file, applies MANDEFOPTIONS and settles the
// display commands. On return kit_getopt::optind designates the first operand. Option errors,
// usage, the version and -t without a TROFF command end the run.
void man_getopt(int argc, char** argv);
// Parses one argument vector into the option variables and returns the number of options
// taken. The -C and -M arguments are stored through `config_file` and `manpath` when given.
int get_options_from_argvec(int argc, char** argv, char** config_file, char** manpath);
// Puts name=value into the process environment (the string stays owned by the environment).
void mysetenv(const char* name, const char* value);

// Tests only: every option variable back to its start value (strings released), and the
// parser restarted for the next vector.
void reset_man_getopt_for_tests();

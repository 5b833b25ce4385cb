// Command-line option parsing with getopt_long rules and the diagnostics the kit's programs
// write. The C library's own parser writes other texts, so the kit carries its own.
//
// Rules:
// - short-option string: a letter alone takes no argument, "x:" a required one (attached, -xVAL,
//   or the next word), "x::" an optional one (attached only). A leading '+' stops at the first
//   operand, a leading '-' returns each operand as option 1 with the operand in optarg; a ':'
//   after those (or first) writes no message at all and returns ':' for a missing argument.
// - long options: "--name", "--name=value"; a required argument may also be the next word, an
//   optional one only attached ("--name=" gives an empty argument). A prefix that names one
//   option only is accepted (entries alike in has_arg, flag and val count as one option); an
//   exact name always wins; a prefix shared by several options is ambiguous. An empty name
//   ("--=x") names no option.
// - a lone "-" and an empty word are operands.
// - operands are moved behind the options (argv is permuted in place) unless POSIXLY_CORRECT is
//   set in the environment, in which case the first operand ends the options. "--" ends the
//   options. At the end `optind` designates the first operand.
// - Setting `optind` to 0 restarts the parser on a fresh vector (and reads POSIXLY_CORRECT anew);
//   the first call also counts as a restart. Passing another vector, or changing `optind`
//   between calls, drops the rest of a pending group of short options, so setting `optind` to 1
//   on a new vector works as well.
// - Nothing past argc, or past a null entry, is read. A null argv[0] names the program as "".
//   With argc 0 the result is -1 at once and `optind` is 0.
//
// Results: the option's character (or the long option's `val`; 0 when `flag` is set, after
// storing `val` there), -1 at the end of the options, '?' for any rejected option (with
// `optopt` holding the short option character, or the long option's `val`, or 0), ':' for a
// missing argument when the option string asked for it.
#pragma once

namespace kit_getopt {

// has_arg values of a long option.
inline constexpr int kNoArgument = 0;
inline constexpr int kRequiredArgument = 1;
inline constexpr int kOptionalArgument = 2;

struct option {
  const char* name;  // null name ends the table
  int has_arg;
  int* flag;
  int val;
};

// The message texts, named by where they put the option.
enum class diagnostics {
  // The option quoted inside the text (install writes these):
  // "%s: option `%s' is ambiguous\n" (the word as typed),
  // "%s: option `--%s' doesn't allow an argument\n" (the full name),
  // "%s: option `%s' requires an argument\n" (the word as typed),
  // "%s: unrecognized option `--%s'\n" (all that follows the dashes),
  // "%s: invalid option -- %c\n" ("illegal" under POSIXLY_CORRECT),
  // "%s: option requires an argument -- %c\n".
  quoted_option,
  // The option at the end, after " -- " (man and tindrel write these):
  // "%s: unknown option -- %c\n", "%s: ambiguous option -- %.*s\n",
  // "%s: option requires an argument -- %c\n", "%s: option doesn't take an argument -- %.*s\n";
  // a long option appears as its name typed, without dashes and without "=value".
  option_at_end,
};

extern char* optarg;  // argument of the option just returned, or null
extern int optind;    // index of the next element of argv to look at
extern int optopt;    // the option character that caused the last error
extern int opterr;    // nonzero (default): write diagnostics on standard error

// Chooses the message texts; the default is diagnostics::quoted_option.
void set_diagnostics(diagnostics style);

// Parses the next option of argv. longindex, when given, receives the index of a matched long
// option. argv[0] names the program in every message.
int getopt_long(int argc, char** argv, const char* shortopts, const option* longopts,
                int* longindex);

}  // namespace kit_getopt

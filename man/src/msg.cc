// The numbered message table of man. Numbers are stable: texts that nothing writes any more
// keep their slots so that every other message keeps its number.
#include "src/msg.h"

// Each entry is a printf format, and its position in the array is its message number, which the
// comment before it repeats, so an entry can never be removed or moved without renumbering every
// later one. Adjacent string literals join into one entry, so a multi-line text such as 6, 64 or
// 66 still takes a single number. Some texts end without a newline (13, 53, 62), so whatever is
// written next continues on the same line; 53, for instance, leaves the line open for a text such
// as 54 or 55 to complete it.
const char* const msg[kMessageCount] = {
    "",
    /* 1 */ "unable to make sense of the file %s\n",
    /* 2 */ "Warning: cannot open configuration file %s\n",
    /* 3 */ "Error parsing config file\n",
    /* 4 */ "incompatible options %s and %s\n",
    /* 5 */ "Sorry - no support for alternate systems compiled in\n",
    /* 6 */
    "Man was compiled with automatic cat page compression,\n"
    "but the configuration file does not define COMPRESS.\n",
    /* 7 */ "What manual page do you want from section %s?\n",
    /* 8 */ "What manual page do you want?\n",
    /* 9 */ "No entry for %s in section %s of the manual\n",
    /* 10 */ "No manual entry for %s\n",
    /* 11 */ "\nusing %s as pager\n",
    /* 12 */ "\nusing %s as browser\n",
    /* 13 */ "\nusing %s to dump HTML pages as text",
    /* 14 */
    "Error executing formatting or display command.\n"
    "System command %s exited with status %d.\n",
    /* 15 */ "%s, version %s\n\n",
    /* 16 */ "Out of memory - can't malloc %d bytes\n",
    /* 17 */ "Error parsing *roff command from file %s\n",
    /* 18 */ "Error parsing MANROFFSEQ.  Using system defaults.\n",
    /* 19 */ "Error parsing *roff command from command line.\n",
    /* 20 */ "Unrecognized line in config file (ignored)\n%s\n",
    /* 21 */ "man-config: internal error: string %s not found\n",
    /* 22 */ "found man directory %s\n",
    /* 23 */ "found manpath map %s --> %s\n",
    /* 24 */ "corresponding catdir is %s\n",
    /* 25 */ "Line too long in config file\n",
    /* 26 */ "\nsection: %s\n",
    /* 27 */ "unlinked %s\n",
    /* 28 */ "globbing %s\n",
    /* 29 */ "Attempt [%s] to expand man page failed\n",
    /* 30 */ "Cannot open man page %s\n",
    /* 31 */ "Error reading man page %s\n",
    /* 32 */ "found eqn(1) directive\n",
    /* 33 */ "found grap(1) directive\n",
    /* 34 */ "found pic(1) directive\n",
    /* 35 */ "found tbl(1) directive\n",
    /* 36 */ "found vgrind(1) directive\n",
    /* 37 */ "found refer(1) directive\n",
    /* 38 */ "parsing directive from command line\n",
    /* 39 */ "parsing directive from file %s\n",
    /* 40 */ "parsing directive from environment\n",
    /* 41 */ "using default preprocessor sequence\n",
    /* 42 */ "Formatting page, please wait...\n",
    /* 43 */ "changed mode of %s to %o\n",
    /* 44 */ "Couldn't open %s for writing.\n",
    /* 45 */ "will try to write %s if needed\n",
    /* 46 */ "status from is_newer() = %d\n",
    /* 47 */ "trying section %s\n",
    /* 48 */ "\nsearching in %s\n",
    /* 49 */ "but %s is already in the manpath\n",
    /* 50 */ "Warning: cannot stat file %s!\n",
    /* 51 */ "Warning: %s isn't a directory!\n",
    /* 52 */ "adding %s to manpath\n",
    /* 53 */ "\npath directory %s ",
    /* 54 */ "is in the config file\n",
    /* 55 */ "is not in the config file\n",
    /* 56 */ "but there is a man directory nearby\n",
    /* 57 */ "and we found no man directory nearby\n",
    /* 58 */ "\nadding mandatory man directories\n\n",
    /* 59 */ "cat_name in convert_to_cat () is: %s\n",
    /* 60 */ "\nnot executing command:\n  %s\n",
    /* 61 */ "usage: %s [-adfhktwW] [section] [-M path] [-P pager] [-S list]\n\t",
    /* 62 */ "[-m system] ",
    /* 63 */ "[-p string] name ...\n\n",
    /* 64 */
    "  a : find all matching entries\n"
    "  c : do not use cat file\n"
    "  d : print gobs of debugging information\n"
    "  D : as for -d, but also display the pages\n"
    "  f : same as whatis(1)\n"
    "  h : print this help message\n"
    "  k : same as apropos(1)\n"
    "  K : search for a string in all pages\n",
    /* 65 */ "  t : use troff to format pages for printing\n",
    /* 66 */
    "  w : print location of man page(s) that would be displayed\n"
    "      (if no name given: print directories that would be searched)\n"
    "  W : as for -w, but display filenames only\n"
    "\n"
    "  C file   : use `file' as configuration file\n"
    "  M path   : set search path for manual pages to `path'\n"
    "  P pager  : use program `pager' to display pages\n"
    "  S list   : colon separated section list\n",
    /* 67 */ "  m system : search for alternate system's man pages\n",
    /* 68 */
    "  p string : string tells which preprocessors to run\n"
    "               e - [n]eqn(1)   p - pic(1)    t - tbl(1)\n"
    "               g - grap(1)     r - refer(1)  v - vgrind(1)\n",
    /* 69 */ "and the real user cannot open the cat file either\n",
    /* 70 */ "but the real user can open the cat file\n",
    /* 71 */ "failed to fork off the command _%s_\n",
    /* 72 */ "error while waiting for child _%s_\n",
    /* 73 */ "very strange ..., got wrong pid while waiting for my child\n",
    /* 74 */ "fatal error: the command _%s_ terminated abnormally\n",
    /* 75 */ "Man page %s is identical to %s\n",
    /* 76 */ "Found the man page(s):\n",
    /* 77 */ "error: no TROFF command specified in %s\n",
    /* 78 */ "no cat page stored because of nonstandard line length\n",
    /* 79 */ "manfile_from_sec_and_dir() found %s\n",
    /* 80 */ "manfile_from_sec_and_dir(dir=%s, sec=%s, name=%s, flags=0x%0x)\n",
    /* 81 */ "glob_for_file(dir=%s, sec=%s, name=%s, type=0x%0x, ...)\n",
    /* 82 */ "glob_for_file found no matches.\n",
    /* 83 */ "glob_for_file returns %s.\n",
    /* 84 */
    "glob_for_file_ext_glob(dir=%s, sec=%s, name=%s, ext=%s, hpx=%s, glob=%d, type=0x%0x);\n",
    /* 85 */ "glob_for_file_ext_glob will expand %s\n",
    /* 86 */
    "Error executing formatting or display command.\n"
    "System command %s was not run whole: the shell ended with status %d before every stage had "
    "ended.\n",
    /* 87 */ "no cat page written: %s belongs to another user\n",
    /* 88 */ "no cat page written: other users may change %s\n",
    /* 89 */ "no cat page written: %s is not readable by everybody\n",
    /* 90 */ "%s: a page given by path has no cat page\n",
    /* 91 */ "no cat page written: %s is not reachable by everybody\n",
};

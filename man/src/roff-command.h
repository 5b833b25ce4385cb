// The formatting pipeline of a page: the command line that turns a page's text into what is
// shown, from the preprocessors its first line (or -p, or MANROFFSEQ) names, and the file that
// holds a page's text behind its ".so" lines. Reads the settings of the run; runs nothing but
// the expander of a compressed page for its first line.
#pragma once

#include <string>

#include "trustwalk/unique-fd.h"

// The pipeline buffer and the .so path buffer hold 8192 bytes: a longer start command ends the
// run, a stage that does not fit is left out.
inline constexpr int kPipelineBufferSize = 8192;

// The line length for the ".ll" request in tenths of an inch, or 0 when none is needed.
int setll();
// The formatting pipeline of the page text file `file` (run by the callers in the tree root
// `path`): a new string the caller frees, or null when the page cannot be read.
// The command itself does not use `path`: the documented interface keeps it.
char* make_roff_command(const char* path, const char* file);
// Appends the stages of the preprocessor letters `cp` and the formatter to `buf`: 0 when taken,
// 1 when nothing was added, -1 on a letter outside the table (additions made so far stay).
int parse_roff_directive(const char* cp, const char* file, char* buf, int buflen);
// Appends the command of configuration key `d` to the pipeline in `buf` (skipped when it does
// not fit).
void add_directive(const char* d, const char* file, char* buf, int buflen);
// The file that holds a page's text, opened once, and its first line.
struct page_text {
  std::string name;         // the file, as the ".so" lines lead to it
  trustwalk::unique_fd fd;  // open on it for reading (see open_page)
  std::string first_line;   // its first line, through its expander
};
// Follows the ".so" lines of the page `name0` as ultimate_source does, opening each file of the
// chain once (open_page) and reading its first line from that descriptor: never a fifo or device
// put at a name, nor a name swapped after its read. False after the system error and message 29,
// 30 or 31 when a file cannot be opened or read.
bool open_page_text(const char* name0, page_text& text);
// The formatting pipeline of the page `page`, whose first stage reads the page as its standard
// input (the caller hands it the descriptor, rewound): the page's name reaches no command. A new
// string the caller frees, or null.
char* make_roff_command_from(const page_text& page);
// The file that holds the page's text, following ".so" lines: a new string the caller frees (a
// copy of `name0` when it is 8192 characters or longer), or null on failure.
char* ultimate_source(char* name0);
// The command that copies a page through unchanged: the configured CAT, or cat when it is empty.
const char* cat_command();
// The position of the terminating NUL of `s`. man itself has no use for it: the documented
// interface keeps it.
char* eos(char* s);

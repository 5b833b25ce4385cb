// The routines of the module man: the main flow, the display of pages and cat pages, and the
// formatting pipeline. The settings of the run they read are in settings.h.
#pragma once

// The whole run from the command line to the exit status; some roads exit earlier.
int man_main(int argc, char** argv);

// Formatting pipeline.
//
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
// The file that holds the page's text, following ".so" lines: a new string the caller frees (a
// copy of `name0` when it is 8192 characters or longer), or null on failure.
char* ultimate_source(char* name0);
// The position of the terminating NUL of `s`. man itself has no use for it: the documented
// interface keeps it.
char* eos(char* s);

// Where the display of a page ends.
enum class display_end {
  // Not shown: it cannot be read, or equals a page shown before; the caller reports the name as
  // not found.
  not_shown,
  // Shown (with -w, its place printed; with -F, its cat page written).
  shown,
  // Found, but what shows it (or with -F, writes its cat page) failed, which has been reported.
  failed,
  // Only within the cat page road: the page is to be formatted straight into the pager.
  direct_road,
};
display_end format_and_display(char* man_file);
display_end display_cat_file(const char* file);
display_end display_man_file(const char* path, const char* man_file);
// Removes a file (a cat page form that a new cat page replaces); with -d it says so or why not.
// In a dry run nothing is removed. Kept for the documented interface: the cat page road removes
// through its cat directory's descriptor instead.
void remove_file(const char* file);

// Tests only: the start-up settings back to their start values (the section list released,
// line_length kDefaultLineLength, the rest null or 0) and no cat page pending. The option variables
// are reset_man_getopt_for_tests's.
void reset_man_for_tests();

// The routines of the module man: the main flow and the display of pages and cat pages. The
// formatting pipeline is in roff-command.h, the cat page writer in catpage.h, the settings of
// the run in settings.h.
#pragma once

// The whole run from the command line to the exit status; some roads exit earlier.
int man_main(int argc, char** argv);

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
// line_length kDefaultLineLength, the rest null or 0) and no cat page pending. The option
// variables are reset_man_getopt_for_tests's.
void reset_man_for_tests();

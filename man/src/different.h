// Pages shown in this run, so that a page whose content equals one shown before is not shown
// again.
#pragma once

// A list of shown pages: the last record has no `next` and no `pathname` yet; appending fills
// it and links a new empty record behind it. Entries live until exit.
struct filelist {
  char* pathname;
  filelist* next;
};

// 1 when `file` differs (by the CMP command) from every page of the list headed by `p`, and is
// then appended; 0 when identical to one of them (message 75). With an empty CMP value: 1, and
// the list is left as it is.
int is_different(const char* file, filelist* p);
// is_different over the cat (and HTML) pages, and over the source pages, shown so far.
int different_cat_file(const char* file);
int different_man_file(const char* file);

// Tests only: both lists of pages shown so far emptied (records released).
void reset_different_for_tests();

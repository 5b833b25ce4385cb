// Pages shown in this run, so that a page whose content equals one shown before is not shown
// again.
#pragma once

// A list of shown pages: the last record has no `next` and no `pathname` yet; appending fills
// it and links a new empty record behind it. Entries live until exit, each with a descriptor of
// its page, through which later pages are compared with it.
struct filelist {
  char* pathname;
  filelist* next;
  int fd;  // the page shown, open for reading (-1: none)
};

// 1 when the page `file`, open for reading on `fd`, differs from every page of the list headed
// by `p`, and is then appended; 0 when identical to one of them (message 75). The pages are
// compared byte for byte through their descriptors, never by a name, so whatever now stands at
// a name is never read. A CMP value that is empty turns the comparison off: 1, and the list is
// left as it is.
int is_different(const char* file, int fd, filelist* p);
// is_different for the page file `file`, opened once for the comparison (a page that cannot be
// opened counts as different, and nothing is compared with it later).
int is_different(const char* file, filelist* p);
// is_different over the cat (and HTML) pages, and over the source pages, shown so far.
int different_cat_file(const char* file, int fd);
int different_man_file(const char* file, int fd);

// Tests only: both lists of pages shown so far emptied (records released, descriptors closed).
void reset_different_for_tests();

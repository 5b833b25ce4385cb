// Helpers shared by man's tests: texts of man that several tests expect, exact death-test
// patterns, a standard stream caught in a file, the skip where a default configuration file
// exists, and the configuration's record chains.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <span>
#include <string>

#include <gtest/gtest.h>

namespace man_test {

// What man writes for -v, and after it for -h or an unknown option.
inline constexpr char kVersionLine[] = "man, version 1.6-sorquil-beta-1\n\n";
inline constexpr char kUsage[] =
    "usage: man [-adfhktwW] [section] [-M path] [-P pager] [-S list]\n"
    "\t[-m system] [-p string] name ...\n"
    "\n"
    "  a : find all matching entries\n"
    "  c : do not use cat file\n"
    "  d : print gobs of debugging information\n"
    "  D : as for -d, but also display the pages\n"
    "  f : same as whatis(1)\n"
    "  h : print this help message\n"
    "  k : same as apropos(1)\n"
    "  K : search for a string in all pages\n"
    "  t : use troff to format pages for printing\n"
    "  w : print location of man page(s) that would be displayed\n"
    "      (if no name given: print directories that would be searched)\n"
    "  W : as for -w, but display filenames only\n"
    "\n"
    "  C file   : use `file' as configuration file\n"
    "  M path   : set search path for manual pages to `path'\n"
    "  P pager  : use program `pager' to display pages\n"
    "  S list   : colon separated section list\n"
    "  m system : search for alternate system's man pages\n"
    "  p string : string tells which preprocessors to run\n"
    "               e - [n]eqn(1)   p - pic(1)    t - tbl(1)\n"
    "               g - grap(1)     r - refer(1)  v - vgrind(1)\n";

// The page-end requests that the formatting pipeline puts behind a page formatted for the long
// page length.
inline constexpr char kPageEnd[] = R"x(; printf '%s\n' '.\"' '.pl \n(nlu+10')x";

// What man writes (message 60) where it shows a command instead of running it.
std::string not_executing(const std::string& command);

// A death test pattern that matches exactly `text` (newlines included).
std::string exactly(const std::string& text);

// How a caught stream is buffered while it writes to the file.
enum class buffering {
  unchanged,
  // Standard error fully buffered, as a runtime may buffer it on a file: only what the code under
  // test flushes itself reaches the file.
  full,
};

// A standard descriptor (1 or 2) written to a file from construction until text() or the end of
// the object.
class stream_to_file {
 public:
  stream_to_file(int fd, const std::string& path, buffering mode = buffering::unchanged);
  ~stream_to_file() { restore(); }
  stream_to_file(const stream_to_file&) = delete;
  stream_to_file& operator=(const stream_to_file&) = delete;

  // What has reached the file so far; nothing is flushed.
  std::string arrived() const;
  // Puts the descriptor back and gives all that was written.
  std::string text();

 private:
  void restore();
  FILE* stream() const { return fd_ == 1 ? stdout : stderr; }

  int fd_;
  std::string path_;
  buffering mode_;
  int saved_ = -1;
  char buffer_[4096];
};

// The first absolute name of `files` that exists on this machine, or null. A relative name (the
// second build's drive path) names no file here.
const char* first_existing_absolute(std::span<const char* const> files);

// Skips the running test when one of the compiled-in configuration files exists on this machine:
// it would be read instead of the defaults the test expects. Needs man-config.h.
#define SKIP_WHEN_A_DEFAULT_CONFIG_FILE_EXISTS()                                      \
  if (const char* existing = man_test::first_existing_absolute(default_config_files)) \
  GTEST_SKIP() << existing << " exists on this machine"

// Links `record` at the end of the chain that starts at `head`, as man's configuration keeps its
// directory and uncompressor lines (linked through `nxt`). The caller keeps the record alive.
template <typename Record>
void append_to_chain(Record& head, Record* record) {
  Record* tail = &head;
  while (tail->nxt != nullptr) tail = tail->nxt;
  tail->nxt = record;
}

// A zeroed record linked at the end of the chain at `head`, allocated as the configuration
// allocates its own, so that reset_man_config_for_tests releases it with the rest (strings put
// in it are to come from strdup).
template <typename Record>
Record* append_new_record(Record& head) {
  Record* record = static_cast<Record*>(calloc(1, sizeof(Record)));
  append_to_chain(head, record);
  return record;
}

}  // namespace man_test

/*
 * Helpers for man's tests: expected message text, anchored death-test patterns escaped character
 * by character, redirection of a standard descriptor into a file with the old one kept by dup and
 * put back by restore, and a search for the first existing absolute file.
 */
#include "test_support.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/runner.h"

namespace man_test {

std::string not_executing(const std::string& command) {
  return "\nnot executing command:\n  " + command + "\n";
}

std::string exactly(const std::string& text) {
  std::string pattern = "^";
  for (char c : text) {
    // Each regex metacharacter gets a backslash, so "a.b" becomes "^a\.b$".
    if (strchr(".[]{}()\\*+?|^$", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

stream_to_file::stream_to_file(int fd, const std::string& path, buffering mode)
    : fd_(fd), path_(path), mode_(mode) {
  // Output buffered before the switch still goes to the old target.
  fflush(stream());
  saved_ = dup(fd);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, fd);
  close(file);
  if (mode_ == buffering::full) setvbuf(stream(), buffer_, _IOFBF, sizeof buffer_);
}

std::string stream_to_file::arrived() const {
  return kit_test::read_file(path_);
}

std::string stream_to_file::text() {
  restore();
  return arrived();
}

void stream_to_file::restore() {
  // A second call, as from the destructor after text(), does nothing.
  if (saved_ < 0) return;
  fflush(stream());
  // The buffer belongs to this object: standard error goes back to no buffer, as it starts.
  if (mode_ == buffering::full) setvbuf(stream(), nullptr, _IONBF, 0);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
}

const char* first_existing_absolute(std::span<const char* const> files) {
  for (const char* file : files) {
    struct stat st;
    // A relative name is skipped even if it exists relative to the working directory.
    if (file[0] == '/' && stat(file, &st) == 0) return file;
  }
  return nullptr;
}

}  // namespace man_test

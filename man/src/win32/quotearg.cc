// Quoting an argument vector for a program that splits its command line by the Windows
// runtime's rules.
#include "src/win32/quotearg.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool needs_quotes(const char* s) {
  if (*s == '\0') return true;
  for (; *s != '\0'; ++s)
    if (*s == '"' || *s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' ||
        *s == '\r')
      return true;
  return false;
}

// Writes the quoted form of `s` to `out` when it is not null; returns its length without NUL.
// Backslashes count only before a double quote or the closing quote, where they are doubled.
size_t quote(const char* s, char* out) {
  size_t n = 0;
  auto put = [&](char c) {
    if (out != nullptr) out[n] = c;
    ++n;
  };
  size_t backslashes = 0;
  put('"');
  for (; *s != '\0'; ++s) {
    if (*s == '\\') {
      ++backslashes;
      continue;
    }
    const size_t run = *s == '"' ? 2 * backslashes + 1 : backslashes;
    for (size_t i = 0; i < run; ++i) put('\\');
    put(*s);
    backslashes = 0;
  }
  for (size_t i = 0; i < 2 * backslashes; ++i) put('\\');
  put('"');
  if (out != nullptr) out[n] = '\0';
  return n;
}

}  // namespace

char** get_quoted_argv(char* const argv[]) {
  if (argv == nullptr || argv[0] == nullptr) return nullptr;
  size_t count = 0;
  while (argv[count] != nullptr) ++count;
  char** quoted = static_cast<char**>(calloc(count + 1, sizeof(char*)));
  if (quoted == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!needs_quotes(argv[i])) {
      quoted[i] = argv[i];
      continue;
    }
    char* copy = static_cast<char*>(malloc(quote(argv[i], nullptr) + 1));
    if (copy == nullptr) {
      quoted[i] = nullptr;  // the vector ends here for the release below
      purge_quoted_argv(quoted);
      errno = ENOMEM;
      return nullptr;
    }
    quote(argv[i], copy);
    quoted[i] = copy;
  }
  quoted[count] = nullptr;
  return quoted;
}

void purge_quoted_argv(char** argv) {
  if (argv == nullptr) return;
  for (char** p = argv; *p != nullptr; ++p)
    if (**p == '"') free(*p);
  free(argv);
}

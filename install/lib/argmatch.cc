/*
 * Resolves an argument to an index in a null-ended name table, accepting an exact name or a prefix
 * whose matching names all hold byte-equal values. Anything else is reported, the valid names are
 * listed grouped by value, and the run ends through a hook or exit. find_arg does the lookup and
 * returns negative codes, which match_arg_or_die turns into the message.
 */
#include "lib/argmatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/error.h"
#include "lib/quote.h"

void (*argmatch_failure_hook)() = nullptr;

namespace {

const unsigned char* value_at(const void* values, size_t value_size, ptrdiff_t index) {
  return static_cast<const unsigned char*>(values) + index * value_size;
}

bool same_value(const void* values, size_t value_size, ptrdiff_t a, ptrdiff_t b) {
  // With no value table, two different names never count as one choice, so any second prefix match
  // makes the argument ambiguous.
  return values != nullptr && std::memcmp(value_at(values, value_size, a),
                                          value_at(values, value_size, b), value_size) == 0;
}

constexpr ptrdiff_t kInvalid = -1;
constexpr ptrdiff_t kAmbiguous = -2;

ptrdiff_t find_arg(const char* arg, const char* const* names, const void* values,
                   size_t value_size) {
  size_t length = std::strlen(arg);
  ptrdiff_t found = kInvalid;
  bool ambiguous = false;
  for (ptrdiff_t i = 0; names[i] != nullptr; ++i) {
    // An empty arg is a prefix of every name, so it resolves only when all names share one value
    // or a name is empty.
    if (std::strncmp(names[i], arg, length) != 0) continue;
    // An exact name wins over earlier prefix matches: with "tab" before "t", arg "t" returns t's
    // index.
    if (std::strlen(names[i]) == length) return i;
    if (found == kInvalid) {
      found = i;
    } else if (!same_value(values, value_size, found, i)) {
      ambiguous = true;
    }
  }
  return ambiguous ? kAmbiguous : found;
}

// The valid names, those of one value on one line.
void list_valid_names(const char* const* names, const void* values, size_t value_size) {
  std::fputs("Valid arguments are:", stderr);
  ptrdiff_t last_printed = kInvalid;
  for (ptrdiff_t i = 0; names[i] != nullptr; ++i) {
    // Only adjacent names with equal values share a line.
    if (last_printed == kInvalid || !same_value(values, value_size, last_printed, i)) {
      std::fprintf(stderr, "\n  - `%s'", names[i]);
      last_printed = i;
    } else {
      std::fprintf(stderr, ", `%s'", names[i]);
    }
  }
  std::putc('\n', stderr);
}

}  // namespace

ptrdiff_t match_arg_or_die(const char* context, const char* arg, const char* const* names,
                           const void* values, size_t value_size, void (*hook)()) {
  ptrdiff_t index = find_arg(arg, names, values, value_size);
  if (index >= 0) return index;
  report_error(0, 0,
               index == kAmbiguous ? "ambiguous argument %s for %s" : "invalid argument %s for %s",
               quote_slot(0, arg), quote_name_n(1, context));
  list_valid_names(names, values, value_size);
  if (hook == nullptr) hook = argmatch_failure_hook;
  if (hook != nullptr) hook();
  // Reached only when no hook is set or the hook returns.
  std::exit(kFailureStatus);
}

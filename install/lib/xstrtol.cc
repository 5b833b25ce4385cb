/*
 * Parses an unsigned number with strtoul and turns its outcome into a result code. A leading minus
 * is refused first, then overflow is told apart from other errors. The caller's errno is kept
 * whatever the result.
 */
#include "lib/xstrtol.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

strtol_result xstrtol_ulong(const char* text, char** end, int base, unsigned long* value,
                            const char* allowed_suffixes) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // The C library would quietly negate "-1" into a huge unsigned value.
  if (*p == '-') return kStrtolInvalid;

  char* digits_end = nullptr;
  int saved_errno = errno;
  // Cleared so that only strtoul's own error is seen, then restored so the caller's errno stays
  // unchanged.
  errno = 0;
  unsigned long parsed = std::strtoul(p, &digits_end, base);
  int conversion_errno = errno;
  errno = saved_errno;

  // No digits at all, as in "" or "+x", leaves the end at p.
  if (digits_end == p) return kStrtolInvalid;
  if (conversion_errno == ERANGE) return kStrtolOverflow;
  if (conversion_errno != 0) return kStrtolInvalid;
  if (end != nullptr) {
    *end = digits_end;
  } else if (*digits_end != '\0' && (allowed_suffixes == nullptr ||
                                     std::strchr(allowed_suffixes, *digits_end) == nullptr)) {
    return kStrtolInvalidSuffix;
  }
  *value = parsed;
  return kStrtolOk;
}

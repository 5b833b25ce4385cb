// The number parser against a digit-by-digit reading of the same rules.
//
// Input: a byte choosing the base (0, 2 to 36, now and then an invalid one), a byte choosing
// whether the end pointer is taken and which suffix characters are allowed, then the text (up to
// a NUL).
//
// Invariants: the result code and value are those of the direct reading (white space, an optional
// '+', a '-' refused, "0x" and leading-zero bases, overflow past an unsigned long, text after the
// digits judged against the allowed suffixes); the value is stored only on success; the end
// pointer lies within the text, right after the digits; errno is left as it was.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/xstrtol.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

constexpr unsigned long kUntouched = 0xDEADBEEFul;
constexpr int kErrnoMark = 12345;

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

struct reading {
  strtol_result code;
  unsigned long value;
  size_t end;  // offset of the first byte after the digits
};

reading direct_reading(const std::string& text, int base, bool with_end, const char* suffixes) {
  size_t p = 0;
  while (std::isspace(static_cast<unsigned char>(text[p]))) ++p;
  if (text[p] == '-' || base == 1 || base > 36) return {kStrtolInvalid, 0, 0};
  size_t q = p + (text[p] == '+' ? 1 : 0);
  if ((base == 0 || base == 16) && text[q] == '0' && (text[q + 1] == 'x' || text[q + 1] == 'X') &&
      digit_value(text[q + 2]) < 16) {
    q += 2;
    base = 16;
  } else if (base == 0) {
    base = text[q] == '0' ? 8 : 10;
  }
  const size_t digits = q;
  unsigned long value = 0;
  bool overflow = false;
  for (; digit_value(text[q]) < base; ++q) {
    const auto d = static_cast<unsigned long>(digit_value(text[q]));
    const auto b = static_cast<unsigned long>(base);
    if (value > (ULONG_MAX - d) / b) overflow = true;
    value = value * b + d;
  }
  if (q == digits) return {kStrtolInvalid, 0, 0};
  if (overflow) return {kStrtolOverflow, 0, 0};
  if (!with_end && text[q] != '\0' &&
      (suffixes == nullptr || std::strchr(suffixes, text[q]) == nullptr))
    return {kStrtolInvalidSuffix, 0, 0};
  return {kStrtolOk, value, q};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit_fuzz::input_reader in(data, size);
  const uint8_t base_byte = in.byte();
  // Mostly the bases callers use; every 16th value tries the rest, invalid ones included.
  const int common_bases[] = {0, 10, 8, 16, 0, 10, 2, 36, 0, 10, 8, 16, 0, 10, 0, 0};
  const int base = (base_byte & 0xF0) == 0xF0 ? base_byte & 0x3F : common_bases[base_byte & 0xF];
  const uint8_t mode = in.byte();
  const bool with_end = mode & 1;
  const char* const suffix_sets[] = {nullptr, "", "bkKmMG", "0123456789 "};
  const char* suffixes = suffix_sets[(mode >> 1) & 3];
  const std::string text = kit_fuzz::c_string(in.rest());

  unsigned long value = kUntouched;
  char* end = nullptr;
  errno = kErrnoMark;
  const strtol_result code =
      xstrtol_ulong(text.c_str(), with_end ? &end : nullptr, base, &value, suffixes);
  FUZZ_CHECK(errno == kErrnoMark, "errno changed");

  const reading expected = direct_reading(text, base, with_end, suffixes);
  FUZZ_CHECK(code == expected.code,
             "text '" + text + "' base " + std::to_string(base) + " gives " + std::to_string(code));
  if (code != kStrtolOk) {
    FUZZ_CHECK(value == kUntouched, "value stored on failure");
    return 0;
  }
  FUZZ_CHECK(value == expected.value);
  if (with_end) FUZZ_CHECK(end == text.c_str() + expected.end, "end pointer");
  return 0;
}

// The mode-string compiler and applier against a direct reading of the mode grammar.
//
// Input: two bytes of starting mode, two bytes of umask, then the mode text (up to a NUL).
//
// Invariants: compile_mode accepts exactly the texts of the grammar (an octal number up to 07777,
// or clauses of who letters and operations separated by commas); its list holds one record per
// operator, each with a valid op, flag and 12-bit masks, and ends with the end record; applied
// to any mode and umask it gives the mode that the direct reading gives, always within 07777.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "lib/modechange.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

constexpr unsigned kAllBits = 07777;

bool is_op(char c) {
  return c == '+' || c == '-' || c == '=';
}

unsigned who(char c) {
  return c == 'u' ? 04700u : c == 'g' ? 02070u : c == 'o' ? 01007u : c == 'a' ? 07777u : 0u;
}

unsigned copy_class(char c) {
  return c == 'u' ? 0700u : c == 'g' ? 0070u : c == 'o' ? 0007u : 0u;
}

// Reads and applies the text in one pass; nullopt when it is not a valid mode.
std::optional<unsigned> direct_mode(std::string_view text, unsigned old_mode, unsigned umask) {
  if (!text.empty() && text[0] >= '0' && text[0] <= '7') {
    unsigned value = 0;
    for (char c : text) {
      if (c < '0' || c > '7') return std::nullopt;
      value = value * 8 + static_cast<unsigned>(c - '0');
      if (value > kAllBits) return std::nullopt;
    }
    return value;
  }
  unsigned mode = old_mode & kAllBits;
  size_t pos = 0;
  for (;;) {
    unsigned affected = 0;
    while (pos < text.size() && who(text[pos]) != 0) affected |= who(text[pos++]);
    if (pos == text.size() || !is_op(text[pos])) return std::nullopt;
    while (pos < text.size() && is_op(text[pos])) {
      const char op = text[pos++];
      unsigned value = 0;
      if (pos < text.size() && copy_class(text[pos]) != 0) {
        const unsigned current = mode & copy_class(text[pos++]);
        value = (current & 0444 ? 0444u : 0u) | (current & 0222 ? 0222u : 0u) |
                (current & 0111 ? 0111u : 0u);
      } else {
        bool big_x = false;
        for (; pos < text.size(); ++pos) {
          const char c = text[pos];
          if (c == 'r')
            value |= 0444;
          else if (c == 'w')
            value |= 0222;
          else if (c == 'x')
            value |= 0111;
          else if (c == 's')
            value |= 06000;
          else if (c == 't')
            value |= 01000;
          else if (c == 'X')
            big_x = true;
          else
            break;
        }
        if (big_x && (mode & 0111) != 0) value |= 0111;
      }
      value &= affected != 0 ? affected : ~umask;
      if (op == '+')
        mode |= value;
      else if (op == '-')
        mode &= ~value;
      else
        mode = (mode & ~(affected != 0 ? affected : kAllBits)) | value;
    }
    if (pos == text.size()) return mode & kAllBits;
    if (text[pos] != ',') return std::nullopt;
    ++pos;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit_fuzz::input_reader in(data, size);
  const unsigned old_mode = in.u16() & 0xFFFFu;  // bits past the 12 mode bits must be dropped
  const unsigned umask = in.u16() & 0777u;
  const std::string text = kit_fuzz::c_string(in.rest());

  mode_op* list = compile_mode(text.c_str());
  const std::optional<unsigned> expected = direct_mode(text, old_mode, umask);
  FUZZ_CHECK((list != nullptr) == expected.has_value(), "accepted: " + text);
  if (list == nullptr) return 0;

  size_t records = 0;
  for (const mode_op* op = list; op->flag != kModeEnd; ++op, ++records) {
    FUZZ_CHECK(is_op(op->op));
    FUZZ_CHECK(op->flag == kModeOrdinary || op->flag == kModeX || op->flag == kModeCopy);
    FUZZ_CHECK((op->affected & ~kAllBits) == 0 && (op->value & ~kAllBits) == 0);
  }
  size_t operators = 0;
  for (char c : text) operators += is_op(c);
  const bool octal = text[0] >= '0' && text[0] <= '7';
  FUZZ_CHECK(records == (octal ? 1 : operators), "one record per operator");

  const unsigned result = apply_mode_changes(old_mode, list, umask);
  FUZZ_CHECK(result == *expected,
             text + " gives " + std::to_string(result) + ", not " + std::to_string(*expected));
  // What install does with the list: from mode 0, umask 0.
  FUZZ_CHECK(apply_mode_changes(0, list, 0) == *direct_mode(text, 0, 0));
  std::free(list);
  return 0;
}

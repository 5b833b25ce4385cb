/*
 * Compiles a mode string into a list of mode_op records and applies such a list to a mode. Text
 * starting with an octal digit becomes one '=' record over all twelve bits; other text gets one
 * record per operator, ended by a kModeEnd record, and each record works on the mode the one
 * before left.
 */
#include "lib/modechange.h"

#include <cstdlib>

#include "lib/checked_alloc.h"

namespace {

constexpr uint32_t kAllModeBits = 07777;
constexpr uint32_t kReadBits = 0444;
constexpr uint32_t kWriteBits = 0222;
constexpr uint32_t kExecuteBits = 0111;

bool is_op(char c) {
  return c == '+' || c == '-' || c == '=';
}

// Each class carries its special bit: u the set-user-ID bit 04000, g the set-group-ID bit 02000, o
// the sticky bit 01000.
uint32_t who_bits(char c) {
  switch (c) {
    case 'u':
      return 04700;
    case 'g':
      return 02070;
    case 'o':
      return 01007;
    case 'a':
      return 07777;
    default:
      return 0;
  }
}

// Bits of a copy letter right after an operator.
uint32_t copy_bits(char c) {
  switch (c) {
    case 'u':
      return 0700;
    case 'g':
      return 0070;
    case 'o':
      return 0007;
    default:
      return 0;
  }
}

bool is_permission_letter(char c) {
  return c == 'r' || c == 'w' || c == 'x' || c == 'X' || c == 's' || c == 't';
}

uint32_t permission_bits(char c) {
  switch (c) {
    case 'r':
      return kReadBits;
    case 'w':
      return kWriteBits;
    case 'x':
      return kExecuteBits;
    case 's':
      return 06000;
    case 't':
      return 01000;
    default:
      return 0;  // X names no bits of its own
  }
}

// Example "755": value goes 7, 61, 493 (0755). A value above 07777 or a trailing non-octal byte
// gives null; affected of all twelve bits keeps the umask out.
mode_op* compile_octal(const char* text) {
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '7'; ++text) {
    value = value * 8 + static_cast<uint32_t>(*text - '0');
    if (value > kAllModeBits) return nullptr;
  }
  if (*text != '\0') return nullptr;
  mode_op* list = static_cast<mode_op*>(checked_array_malloc(2, sizeof(mode_op)));
  list[0] = {'=', kModeOrdinary, kAllModeBits, value};
  list[1] = {'\0', kModeEnd, 0, 0};
  return list;
}

mode_op* compile_symbolic(const char* text) {
  size_t ops = 0;
  // Each record takes one operator byte, so counting operators bounds the list; the extra record
  // is the end marker.
  for (const char* p = text; *p != '\0'; ++p) ops += is_op(*p);
  mode_op* list = static_cast<mode_op*>(checked_array_malloc(ops + 1, sizeof(mode_op)));
  size_t used = 0;
  const char* p = text;
  for (;;) {
    uint32_t affected = 0;
    for (; who_bits(*p) != 0; ++p) affected |= who_bits(*p);
    // An empty text, or a clause with no operator, fails here.
    if (!is_op(*p)) break;
    while (is_op(*p)) {
      mode_op& record = list[used++];
      record = {*p++, kModeOrdinary, affected, 0};
      // A copy letter stands in for permission letters, so "g=ur" fails at the 'r'.
      if (copy_bits(*p) != 0) {
        record.flag = kModeCopy;
        record.value = copy_bits(*p++);
        continue;
      }
      for (; is_permission_letter(*p); ++p) {
        record.value |= permission_bits(*p);
        if (*p == 'X') record.flag = kModeX;
      }
    }
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p != '\0') break;
    list[used] = {'\0', kModeEnd, 0, 0};
    return list;
  }
  std::free(list);
  return nullptr;
}

}  // namespace

mode_op* compile_mode(const char* text) {
  if (*text >= '0' && *text <= '7') return compile_octal(text);
  return compile_symbolic(text);
}

unsigned apply_mode_changes(unsigned old_mode, const mode_op* list, unsigned umask) {
  uint32_t mode = old_mode & kAllModeBits;
  for (const mode_op* op = list; op->flag != kModeEnd; ++op) {
    uint32_t value = op->value;
    // X adds execute only when the mode as changed so far has an execute bit.
    if (op->flag == kModeX && (mode & kExecuteBits) != 0) value |= kExecuteBits;
    if (op->flag == kModeCopy) {
      // Example: mode 0640 with "g=u": 0700 & 0640 = 0600, spread to 0666, masked by 02070 to
      // 0060, so '=' gives 0660.
      value &= mode;
      // The class's setting spreads to all three classes.
      value = ((value & kReadBits) ? kReadBits : 0) | ((value & kWriteBits) ? kWriteBits : 0) |
              ((value & kExecuteBits) ? kExecuteBits : 0);
    }
    // Without who letters the umask masks the value: with umask 022, "+w" adds only 0200.
    value &= op->affected != 0 ? op->affected : ~umask;
    switch (op->op) {
      case '+':
        mode |= value;
        break;
      case '-':
        mode &= ~value;
        break;
      case '=':
        // '=' without who letters clears all twelve bits, not only the unmasked ones.
        mode = (mode & ~(op->affected != 0 ? op->affected : kAllModeBits)) | value;
        break;
    }
  }
  return mode & kAllModeBits;
}

// The quoting of names in messages, in a buffer of any size and in the numbered slots.
//
// Input: a byte choosing two slots, a byte giving a buffer size, then two texts separated by a
// NUL.
//
// Invariants: quote_into_buffer reports the same full length whatever the buffer's size, writes
// nothing at or past `size`, writes a prefix of the full form and its NUL only when it fits; the
// quoted form is `...' with only printable bytes between the quotes (high bytes too with the
// high-byte pass) and reads back to the text exactly; the slots give the same forms, keep them
// until their own slot is reused, and leave errno alone.
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lib/quote.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

constexpr char kCanary = '\x5A';
constexpr size_t kGuard = 16;
constexpr int kErrnoMark = 4321;

// The text a quoted form stands for, or nullopt when it is not a well-formed quoted form.
std::optional<std::string> unquote(const std::string& quoted, bool high_pass) {
  if (quoted.size() < 2 || quoted.front() != '`' || quoted.back() != '\'') return std::nullopt;
  std::string text;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    const auto c = static_cast<unsigned char>(quoted[i]);
    if (c == '\'') return std::nullopt;  // an apostrophe inside is always escaped
    if (c != '\\') {
      const bool shown = c >= 0x80 ? high_pass || std::isprint(c) : c >= 0x20 && c != 0x7F;
      if (!shown) return std::nullopt;
      text += static_cast<char>(c);
      continue;
    }
    if (++i + 1 >= quoted.size()) return std::nullopt;
    const char e = quoted[i];
    const char* const letters = "'\\abtnvfr";
    const char* const codes = "'\\\a\b\t\n\v\f\r";
    if (const char* p = std::strchr(letters, e); p != nullptr && e != '\0') {
      text += codes[p - letters];
    } else if (e >= '0' && e <= '3' && i + 2 < quoted.size() - 1 && quoted[i + 1] >= '0' &&
               quoted[i + 1] <= '7' && quoted[i + 2] >= '0' && quoted[i + 2] <= '7') {
      text += static_cast<char>((e - '0') * 64 + (quoted[i + 1] - '0') * 8 + (quoted[i + 2] - '0'));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return text;
}

// Quotes into a buffer of `size` bytes with a guard behind it and checks the buffer rules
// against the full form.
void check_sized(const std::string& text, const std::string& full, size_t size) {
  std::vector<char> buffer(size + kGuard, kCanary);
  const size_t length = quote_into_buffer(size == 0 ? nullptr : buffer.data(), size, text.c_str());
  FUZZ_CHECK(length == full.size(), "the length depends on the buffer's size");
  const size_t written = length < size ? length : size;
  FUZZ_CHECK(std::memcmp(buffer.data(), full.data(), written) == 0, "not a prefix of the form");
  size_t untouched_from = written;
  if (length < size) {
    FUZZ_CHECK(buffer[length] == '\0', "no terminator although it fits");
    ++untouched_from;
  }
  for (size_t i = untouched_from; i < buffer.size(); ++i)
    FUZZ_CHECK(buffer[i] == kCanary, "written past what fits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit_fuzz::input_reader in(data, size);
  const uint8_t slots = in.byte();
  const int first_slot = slots & 7;
  const int second_slot = (slots >> 3) & 7;
  const uint8_t size_byte = in.byte();
  const std::string first(in.word());
  const std::string second(in.word());

  // The full form, from a buffer that is surely large enough.
  std::vector<char> big(first.size() * 4 + 3, kCanary);
  const size_t length = quote_into_buffer(big.data(), big.size(), first.c_str());
  FUZZ_CHECK(length < big.size() && big[length] == '\0');
  const std::string full(big.data(), length);
  FUZZ_CHECK(unquote(full, false) == first, "does not read back: " + full);

  check_sized(first, full, 0);
  check_sized(first, full, size_byte % (length + 2));
  check_sized(first, full, length);
  check_sized(first, full, length + 1);

  // The slots: the plain form in one, the high-byte form in another.
  errno = kErrnoMark;
  const char* plain = quote_slot(first_slot, first.c_str());
  FUZZ_CHECK(errno == kErrnoMark, "quote_slot changed errno");
  FUZZ_CHECK(plain == full, "the slot's form differs from the buffer's");
  const std::string plain_copy = plain;

  const char* high = quote_name_n(second_slot, second.c_str());
  FUZZ_CHECK(errno == kErrnoMark, "quote_name_n changed errno");
  const std::string high_copy = high;
  FUZZ_CHECK(unquote(high_copy, true) == second, "high-byte form does not read back");
  for (unsigned char c : high_copy)
    FUZZ_CHECK(c < 0x80 || std::strchr(second.c_str(), c) != nullptr);
  if (first_slot != second_slot) {
    FUZZ_CHECK(std::string(plain) == plain_copy, "another slot's quoting overwrote this one");
  }
  FUZZ_CHECK(std::string(quote_name(second.c_str())) == high_copy);
  return 0;
}

// tindrel's output routines over card bytes: the hex dump with its text column, the bare hex
// pairs, the escaped text and the access-control list text.
//
// Input: four bytes of starting offset, a separator (up to a NUL), then the card bytes; the same
// bytes, read as 8-byte entries, also make an access-control list.
//
// Invariants: each routine writes exactly the text its contract describes for any bytes and any
// offset (offsets past the largest int end the offset column without a signed overflow, which
// the sanitizer would report); the access-control text never exceeds its 79 characters and is
// the entries' texts, each cut to 9 characters, joined by blanks and cut to fit.
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/tools/util.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

constexpr size_t kPerLine = 16;
constexpr size_t kMaxAclEntries = 24;
constexpr size_t kAclLineMax = 79;
constexpr size_t kAclEntryMax = 9;

std::string format(const char* fmt, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, fmt, value);
  return buffer;
}

std::string expected_dump(const std::vector<unsigned char>& bytes, int addr) {
  std::string out;
  long long offset = addr;
  for (size_t start = 0, line = 0; start < bytes.size(); start += kPerLine, ++line) {
    const size_t n = std::min(kPerLine, bytes.size() - start);
    if (offset >= 0) {
      out += format("%08X: ", static_cast<unsigned>(offset));
      offset += kPerLine;
      if (offset > INT_MAX) offset = -1;  // past the largest int the column ends
    }
    std::string text;
    for (size_t i = 0; i < n; ++i) {
      const unsigned char b = bytes[start + i];
      out += format("%02X ", b);
      text += std::isprint(b) ? static_cast<char>(b) : '.';
    }
    if (line > 0) out.append(3 * (kPerLine - n), ' ');
    out += text + "\n";
  }
  return out;
}

std::string expected_acl(const std::vector<kvr_acl_entry_t>& entries) {
  if (entries.empty()) return "N/A";
  std::string line;
  for (const kvr_acl_entry_t& e : entries) {
    std::string text;
    switch (e.method) {
      case KVR_AC_NONE:
        return "NONE";
      case KVR_AC_UNKNOWN:
        return "N/A";
      case KVR_AC_NEVER:
        return "NEVR";
      case KVR_AC_CHV:
      case KVR_AC_AUT:
        text = e.method == KVR_AC_CHV ? "CHV" : "AUTH";
        if (e.key_ref != KVR_AC_KEY_REF_NONE) text += std::to_string(static_cast<int>(e.key_ref));
        break;
      case KVR_AC_TERM:
        text = "TERM";
        break;
      case KVR_AC_PRO:
        text = "PROT";
        break;
      default:
        text = "????";
        break;
    }
    line += text.substr(0, kAclEntryMax) + " ";
    if (line.size() > kAclLineMax) line.resize(kAclLineMax);
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit_fuzz::input_reader in(data, size);
  const int addr = static_cast<int>(in.u32());
  const std::string sep(in.word());
  const std::string_view rest = in.rest();
  const std::vector<unsigned char> bytes(rest.begin(), rest.end());

  {
    kit_fuzz::memory_file out;
    util_hex_dump_asc(out.get(), bytes.data(), bytes.size(), addr);
    FUZZ_CHECK(out.text() == expected_dump(bytes, addr),
               "hex dump at offset " + std::to_string(addr));
  }
  {
    kit_fuzz::memory_file out;
    util_hex_dump_asc(out.get(), bytes.data(), bytes.size(), -1);
    FUZZ_CHECK(out.text() == expected_dump(bytes, -1), "hex dump without offsets");
  }
  {
    kit_fuzz::memory_file out;
    const int len = static_cast<int>(bytes.size());
    util_hex_dump(out.get(), bytes.data(), len, sep.empty() ? nullptr : sep.c_str());
    std::string expected;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) expected += sep;
      expected += format("%02X", bytes[i]);
    }
    FUZZ_CHECK(out.text() == expected, "hex pairs");
  }
  {
    kit_fuzz::memory_file out;
    util_print_binary(out.get(), bytes.data(), static_cast<int>(bytes.size()));
    std::string expected;
    for (unsigned char b : bytes)
      expected += std::isprint(b) ? std::string(1, static_cast<char>(b)) : format("\\x%02X", b);
    FUZZ_CHECK(out.text() == expected, "escaped text");
  }

  // An access-control list: each 8 bytes are a method (mostly a known one) and a key reference.
  const unsigned methods[] = {KVR_AC_NONE, KVR_AC_CHV,     KVR_AC_TERM,  KVR_AC_PRO,
                              KVR_AC_AUT,  KVR_AC_UNKNOWN, KVR_AC_NEVER, 0};
  std::vector<kvr_acl_entry_t> entries;
  for (size_t i = 0; i + 8 <= bytes.size() && entries.size() < kMaxAclEntries; i += 8) {
    unsigned method = bytes[i] & 7;
    unsigned raw = 0, key_ref = 0;
    std::memcpy(&raw, &bytes[i], 4);
    std::memcpy(&key_ref, &bytes[i + 4], 4);
    method = (bytes[i] & 0x80) ? raw : methods[method];
    if (bytes[i] & 0x40) key_ref = KVR_AC_KEY_REF_NONE;
    entries.push_back({method, key_ref, nullptr});
  }
  for (size_t i = 0; i + 1 < entries.size(); ++i) entries[i].next = &entries[i + 1];
  const acl_text acl = util_acl_to_str(entries.empty() ? nullptr : entries.data());
  FUZZ_CHECK(std::strlen(acl.text) <= kAclLineMax);
  FUZZ_CHECK(acl.text == expected_acl(entries), std::string("acl text ") + acl.text);
  return 0;
}

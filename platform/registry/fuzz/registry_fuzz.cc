// The registry reader over a whole user.reg text, then the three calls over what it read.
//
// The layer reads each file once per process and keeps it, so a target that wrote one file per
// input would grow without end. The target therefore hands each input to the layer's parser
// directly (registry-store.h, the layer's inside); the public calls then run against the parsed
// store through a handle registered the way RegOpenKeyExA registers its own.
//
// Invariants: a text whose first line is the header is a store, any other is none; key paths are
// folded and have no empty component; every key opens by its name (in any ASCII case); every
// value reads back with its type, its size first, never into a buffer that is too small (which
// stays untouched), and string data comes out as valid UTF-8; every handle closes once.
#include "registry/registry-store.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/fuzz/fuzz_support.h"
#include "testing/utf8.h"

namespace {

using kit_registry::fold;
using kit_registry::is_string_type;
using kit_registry::kHeader;
using kit_registry::open_handles;
using kit_registry::parse_store;
using kit_registry::reg_store;
using kit_registry::reg_value;
using kit_registry::utf16le_to_utf8;
using kit_registry::utf8_to_utf16;

constexpr BYTE kCanary = 0xA5;
constexpr size_t kGuard = 8;

std::string to_utf8(const std::u16string& text) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return utf16le_to_utf8(bytes);
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The first line as the reader sees it: a carriage return before the line end dropped, and a
// line ending in '\' joined with the next one, whose leading blanks are dropped.
std::string first_logical_line(std::string_view text) {
  std::string line;
  for (bool first = true; !text.empty(); first = false) {
    const size_t end = text.find('\n');
    std::string_view physical = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (physical.ends_with('\r')) physical.remove_suffix(1);
    if (!first)
      physical.remove_prefix(std::min(physical.find_first_not_of(" \t"), physical.size()));
    line += physical;
    if (!line.ends_with('\\')) break;
    line.pop_back();
  }
  return line;
}

// Reads one value through the public call and checks the size protocol; returns the data.
std::string read_value(HKEY key, const std::string& name, const reg_value& stored) {
  DWORD type = 0xDEAD, size = 0xDEAD;
  FUZZ_CHECK(RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS,
             "value " + name);
  FUZZ_CHECK(type == stored.type);
  if (!is_string_type(stored.type)) FUZZ_CHECK(size == stored.data.size());

  // Exactly the room needed, with a guard behind it that must stay as it was.
  std::vector<BYTE> room(size + kGuard, kCanary);
  DWORD given = size;
  FUZZ_CHECK(RegQueryValueExA(key, name.c_str(), nullptr, &type, room.data(), &given) ==
             ERROR_SUCCESS);
  FUZZ_CHECK(given == size);
  for (size_t i = size; i < room.size(); ++i)
    FUZZ_CHECK(room[i] == kCanary, "written past the data");
  std::string data(room.begin(), room.begin() + size);
  if (is_string_type(stored.type))
    FUZZ_CHECK(kit_test::is_valid_utf8(data), "string data is not UTF-8");
  else
    FUZZ_CHECK(data == std::string(stored.data.begin(), stored.data.end()));

  // One byte short: refused, nothing written, the size needed reported.
  if (size > 0) {
    std::vector<BYTE> small(size - 1 + kGuard, kCanary);
    DWORD short_size = size - 1;
    FUZZ_CHECK(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, small.data(), &short_size) ==
               ERROR_MORE_DATA);
    FUZZ_CHECK(short_size == size);
    for (BYTE b : small) FUZZ_CHECK(b == kCanary, "a buffer too small was written");
  }
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<reg_store> parsed = parse_store(text);

  FUZZ_CHECK(parsed.has_value() == (first_logical_line(text) == kHeader),
             "a store is made exactly when the first line is the header");
  if (!parsed) return 0;
  const reg_store& store = *parsed;
  FUZZ_CHECK(store.keys.count(u""), "the root key is always there");

  // A handle on the root of this store, as RegOpenKeyExA makes them.
  HKEY root = new kit_registry_key{&store, u""};
  open_handles().insert(root);

  for (const auto& [path, values] : store.keys) {
    FUZZ_CHECK(fold(path) == path, "key paths are stored folded");
    if (!path.empty()) {
      FUZZ_CHECK(path.front() != u'\\' && path.back() != u'\\' &&
                     path.find(u"\\\\") == std::u16string::npos,
                 "a key path with an empty component");
    }
    const std::string name = to_utf8(path);
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExA(root, name.c_str(), 0, KEY_QUERY_VALUE, &key);
    // Only names that survive the trip through a C string (no NUL, no lone surrogate) can be
    // asked for.
    const bool round_trips = fold(utf8_to_utf16(name.c_str())) == path;
    if (round_trips) FUZZ_CHECK(opened == ERROR_SUCCESS, "a stored key does not open");
    if (opened != ERROR_SUCCESS) {
      FUZZ_CHECK(key == nullptr);
      continue;
    }
    // A name cut short may open another key, whose values are not these.
    if (!round_trips) {
      FUZZ_CHECK(RegCloseKey(key) == ERROR_SUCCESS);
      continue;
    }
    HKEY upper = nullptr;
    FUZZ_CHECK(
        RegOpenKeyExA(root, ascii_upper(name).c_str(), 0, KEY_QUERY_VALUE, &upper) == ERROR_SUCCESS,
        "key names compare without regard to case");
    FUZZ_CHECK(RegCloseKey(upper) == ERROR_SUCCESS);
    for (const auto& [value_name, value] : values) {
      FUZZ_CHECK(fold(value_name) == value_name, "value names are stored folded");
      const std::string utf8_name = to_utf8(value_name);
      if (fold(utf8_to_utf16(utf8_name.c_str())) != value_name) continue;
      const std::string first = read_value(key, utf8_name, value);
      FUZZ_CHECK(read_value(key, ascii_upper(utf8_name), value) == first);
    }
    FUZZ_CHECK(RegCloseKey(key) == ERROR_SUCCESS);
    FUZZ_CHECK(RegCloseKey(key) == ERROR_INVALID_HANDLE, "a handle closes once");
  }
  FUZZ_CHECK(RegCloseKey(root) == ERROR_SUCCESS);
  return 0;
}

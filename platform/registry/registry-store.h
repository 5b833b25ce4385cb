// Inside the registry layer: the parsed form of one registry file and the handles that point into
// it. Not part of the layer's contract (winreg.h); registry-wine.cc implements it, and the
// layer's fuzz target uses it to hand each text straight to the parser, since the public calls
// read each file only once per process.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "registry/winreg.h"

namespace kit_registry {

// The first line of every registry file.
inline constexpr std::string_view kHeader = "WINE REGISTRY Version 2";

struct reg_value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;  // as stored: strings in UTF-16LE
};

// Values of one key by folded name.
using value_table = std::map<std::u16string, reg_value>;

// One file: every key it has a section for, by folded path (components joined by '\', "" for
// the root). The keys above them are not stored: a deep path would cost the square of its length.
struct reg_store {
  std::map<std::u16string, value_table> keys;
};

// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ: the types handed over as UTF-8.
bool is_string_type(DWORD type);
// A key path or value name folded for comparison: ASCII and Latin-1 letters to lower case.
std::u16string fold(std::u16string s);
// UTF-8 text as UTF-16; a byte that starts no valid sequence stands for itself (as Latin-1).
std::u16string utf8_to_utf16(std::string_view s);
// UTF-16LE bytes as UTF-8; an unpaired surrogate becomes U+FFFD, an odd last byte is dropped.
std::string utf16le_to_utf8(const std::vector<BYTE>& data);
// The store a file's text makes; nullopt when its first line is not kHeader.
std::optional<reg_store> parse_store(const std::string& text);
// The handles RegOpenKeyExA has given out and RegCloseKey has not yet closed.
std::set<HKEY>& open_handles();

}  // namespace kit_registry

// What a handle from RegOpenKeyExA refers to.
struct kit_registry_key {
  const kit_registry::reg_store* store;
  std::u16string path;  // folded
};

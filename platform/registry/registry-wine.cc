// The registry read from the text files of a Wine prefix.
//
// File format: a header line, then sections "[Key\\Path] time" each followed by value lines
// `"Name"=DATA` or `@=DATA`; DATA is "text", str(N):"text", dword:HHHHHHHH, hex:bb,... or
// hex(N):bb,... Text is held as UTF-16 (the registry's own form) and converted to UTF-8 only when
// a value is handed over.
#include "registry/registry-store.h"
#include "registry/winreg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kit_registry {
namespace {

constexpr char16_t kReplacementChar = 0xFFFD;

// Whether a key exists: it has a section, or a key below it has one.
bool key_exists(const reg_store& store, const std::u16string& path) {
  if (path.empty() || store.keys.count(path)) return true;
  const std::u16string below = path + u'\\';
  auto it = store.keys.lower_bound(below);
  return it != store.keys.end() && it->first.starts_with(below);
}

}  // namespace

bool is_string_type(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

namespace {

// Names compare without regard to case: ASCII and Latin-1 letters fold to lower case.
char16_t fold_char(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  return c;
}

}  // namespace

std::u16string fold(std::u16string s) {
  for (char16_t& c : s) c = fold_char(c);
  return s;
}

namespace {

void append_code_point(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// Decodes one UTF-8 character at s[pos] and advances pos; a byte that starts no valid sequence
// stands for itself (as Latin-1), so no input is ever refused.
char32_t decode_utf8(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  const int extra = b0 >= 0xC2 && b0 <= 0xDF   ? 1
                    : b0 >= 0xE0 && b0 <= 0xEF ? 2
                    : b0 >= 0xF0 && b0 <= 0xF4 ? 3
                                               : 0;
  char32_t cp = b0 & (0x3F >> extra);
  bool ok = extra > 0 && pos + extra < s.size();
  for (int i = 1; ok && i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    ok = (b & 0xC0) == 0x80;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (ok && cp >= kMin[extra] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
    pos += extra + 1;
    return cp;
  }
  ++pos;
  return b0;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t pos = 0; pos < s.size();) append_code_point(out, decode_utf8(s, pos));
  return out;
}

namespace {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string utf16le_to_utf8(const std::vector<BYTE>& data) {
  std::vector<char16_t> units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacementChar;
    }
    append_utf8(out, cp);
  }
  return out;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads up to `max_digits` hex digits at s[pos]; nullopt when there is none.
std::optional<DWORD> parse_hex(std::string_view s, std::size_t& pos, int max_digits) {
  DWORD v = 0;
  int n = 0;
  for (; n < max_digits && pos < s.size() && hex_digit(s[pos]) >= 0; ++n, ++pos) {
    v = (v << 4) | hex_digit(s[pos]);
  }
  if (n == 0) return std::nullopt;
  return v;
}

// Reads escaped text from s[pos] up to the unescaped `term`, which is consumed. nullopt when
// the text does not end on this line.
std::optional<std::u16string> parse_escaped(std::string_view s, std::size_t& pos, char term) {
  std::u16string out;
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == term) {
      ++pos;
      return out;
    }
    if (c != '\\' || pos + 1 >= s.size()) {
      append_code_point(out, decode_utf8(s, pos));
      continue;
    }
    const char e = s[++pos];
    static constexpr std::string_view kLetters = "nrtabefv";
    static constexpr char16_t kCodes[] = {u'\n', u'\r', u'\t', 7, 8, 27, 12, 11};
    if (auto i = kLetters.find(e); i != std::string_view::npos) {
      out += kCodes[i];
      ++pos;
    } else if (e == 'x' && pos + 1 < s.size() && hex_digit(s[pos + 1]) >= 0) {
      ++pos;
      out += static_cast<char16_t>(*parse_hex(s, pos, 4));
    } else if (e >= '0' && e <= '7') {
      char16_t v = 0;
      for (int n = 0; n < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++n, ++pos) {
        v = static_cast<char16_t>(v * 8 + (s[pos] - '0'));
      }
      out += v;
    } else {
      // Any other escaped character stands for itself: \\ \" \[ \].
      append_code_point(out, decode_utf8(s, pos));
    }
  }
  return std::nullopt;
}

void skip_blanks(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
}

bool consume(std::string_view s, std::size_t& pos, std::string_view word) {
  if (s.substr(pos, word.size()) != word) return false;
  pos += word.size();
  return true;
}

// "(N):" after str or hex: the type N in hex.
std::optional<DWORD> parse_type(std::string_view s, std::size_t& pos) {
  if (!consume(s, pos, "(")) return std::nullopt;
  auto type = parse_hex(s, pos, 8);
  if (!type || !consume(s, pos, "):")) return std::nullopt;
  return type;
}

std::vector<BYTE> utf16le_with_terminator(const std::u16string& text) {
  std::vector<BYTE> data;
  for (char16_t c : text) {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

// The data after '=' up to the end of the line; nullopt when malformed.
std::optional<reg_value> parse_data(std::string_view s, std::size_t pos) {
  reg_value v;
  if (s.substr(pos, 1) == "\"" || s.substr(pos, 3) == "str") {
    v.type = REG_SZ;
    if (consume(s, pos, "str")) {
      auto type = parse_type(s, pos);
      if (!type) return std::nullopt;
      v.type = *type;
    }
    if (!consume(s, pos, "\"")) return std::nullopt;
    auto text = parse_escaped(s, pos, '"');
    if (!text) return std::nullopt;
    v.data = utf16le_with_terminator(*text);
  } else if (consume(s, pos, "dword:")) {
    auto n = parse_hex(s, pos, 8);
    if (!n) return std::nullopt;
    v.type = REG_DWORD;
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<BYTE>(*n >> (8 * i)));
  } else if (consume(s, pos, "hex")) {
    v.type = REG_BINARY;
    if (s.substr(pos, 1) == "(") {
      auto type = parse_type(s, pos);
      if (!type) return std::nullopt;
      v.type = *type;
    } else if (!consume(s, pos, ":")) {
      return std::nullopt;
    }
    for (;;) {
      skip_blanks(s, pos);
      if (pos >= s.size()) break;
      auto byte = parse_hex(s, pos, 2);
      if (!byte) return std::nullopt;
      v.data.push_back(static_cast<BYTE>(*byte));
      skip_blanks(s, pos);
      if (pos < s.size() && !consume(s, pos, ",")) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  skip_blanks(s, pos);
  if (pos != s.size()) return std::nullopt;
  return v;
}

// A section line: the folded key path, or nullopt when malformed.
std::optional<std::u16string> parse_section(std::string_view line) {
  std::size_t pos = 1;
  auto path = parse_escaped(line, pos, ']');
  if (!path || path->empty()) return std::nullopt;
  // No component may be empty: "a\\\\b" names no key.
  if (path->front() == u'\\' || path->back() == u'\\' || path->find(u"\\\\") != path->npos) {
    return std::nullopt;
  }
  return fold(*path);
}

// Splits text into lines, joining a line that ends in '\' with the next one (whose leading blanks
// are dropped). A carriage return before a line end is dropped too.
std::vector<std::string> logical_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  bool continued = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (continued) {
      std::size_t pos = 0;
      skip_blanks(line, pos);
      lines.back() += line.substr(pos);
    } else {
      lines.push_back(line);
    }
    continued = !lines.back().empty() && lines.back().back() == '\\';
    if (continued) lines.back().pop_back();
  }
  return lines;
}

}  // namespace

std::optional<reg_store> parse_store(const std::string& text) {
  std::vector<std::string> lines = logical_lines(text);
  if (lines.empty() || lines[0] != kHeader) return std::nullopt;
  reg_store store;
  store.keys[u""];
  value_table* current = nullptr;  // null before the first section and after a broken one
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t pos = 0;
    skip_blanks(line, pos);
    line.remove_prefix(pos);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      auto path = parse_section(line);
      current = path ? &store.keys[*path] : nullptr;
      continue;
    }
    if (!current || (line[0] != '"' && line[0] != '@')) continue;
    pos = 1;
    std::u16string name;
    if (line[0] == '"') {
      auto parsed = parse_escaped(line, pos, '"');
      if (!parsed) continue;
      name = std::move(*parsed);
    }
    skip_blanks(line, pos);
    if (!consume(line, pos, "=")) continue;
    skip_blanks(line, pos);
    if (auto value = parse_data(line, pos)) (*current)[fold(name)] = std::move(*value);
  }
  return store;
}

namespace {

// The prefix directory, or empty when neither $WINEPREFIX nor $HOME is set.
std::string prefix_dir() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix && *prefix) return prefix;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.wine";
  return {};
}

// The whole text of a regular file; nullopt when it cannot be opened or read. A FIFO or a device
// is no store: opening or reading it could wait or never end.
std::optional<std::string> read_regular_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    text.emplace();
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        text->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        text.reset();
        break;
      }
    }
  }
  close(fd);
  return text;
}

// The store of a root key, read at its first use; null when it is missing.
const reg_store* store_of(HKEY root) {
  static std::map<std::string, std::optional<reg_store>> cache;
  const std::string prefix = prefix_dir();
  if (prefix.empty()) return nullptr;
  const std::string file = prefix + (root == HKEY_CURRENT_USER ? "/user.reg" : "/system.reg");
  auto it = cache.find(file);
  if (it == cache.end()) {
    std::optional<reg_store> store;
    if (auto text = read_regular_file(file)) store = parse_store(*text);
    it = cache.emplace(file, std::move(store)).first;
  }
  return it->second ? &*it->second : nullptr;
}

}  // namespace

std::set<HKEY>& open_handles() {
  static std::set<HKEY> handles;
  return handles;
}

}  // namespace kit_registry

using namespace kit_registry;

namespace {

// The store and key path a handle (or root key) stands for: ERROR_SUCCESS, or
// ERROR_INVALID_HANDLE, or ERROR_FILE_NOT_FOUND when the root's store is missing.
LONG resolve(HKEY key, const reg_store*& store, std::u16string& path) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
    store = store_of(key);
    path.clear();
  } else if (open_handles().count(key)) {
    store = key->store;
    path = key->path;
  } else {
    return ERROR_INVALID_HANDLE;
  }
  return store ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD /*options*/, REGSAM /*sam*/, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const reg_store* store = nullptr;
  std::u16string path;
  if (LONG r = resolve(key, store, path); r != ERROR_SUCCESS) return r;
  std::u16string rest = fold(utf8_to_utf16(subkey ? subkey : ""));
  // One trailing separator is allowed; any other empty component names no key.
  if (!rest.empty() && rest.back() == u'\\') rest.pop_back();
  if (!rest.empty()) {
    if (rest.front() == u'\\' || rest.find(u"\\\\") != rest.npos) return ERROR_FILE_NOT_FOUND;
    path = path.empty() ? rest : path + u'\\' + rest;
  }
  if (!key_exists(*store, path)) return ERROR_FILE_NOT_FOUND;
  HKEY handle = new kit_registry_key{store, std::move(path)};
  open_handles().insert(handle);
  *result = handle;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  const reg_store* store = nullptr;
  std::u16string path;
  if (LONG r = resolve(key, store, path); r != ERROR_SUCCESS) return r;
  auto k = store->keys.find(path);
  if (k == store->keys.end()) return ERROR_FILE_NOT_FOUND;
  auto v = k->second.find(fold(utf8_to_utf16(name ? name : "")));
  if (v == k->second.end()) return ERROR_FILE_NOT_FOUND;
  const reg_value& value = v->second;
  std::string converted;
  const BYTE* bytes = value.data.data();
  std::size_t length = value.data.size();
  if (is_string_type(value.type)) {
    converted = utf16le_to_utf8(value.data);
    bytes = reinterpret_cast<const BYTE*>(converted.data());
    length = converted.size();
  }
  if (type) *type = value.type;
  if (!data) {
    if (size) *size = static_cast<DWORD>(length);
    return ERROR_SUCCESS;
  }
  if (length > *size) {
    *size = static_cast<DWORD>(length);
    return ERROR_MORE_DATA;
  }
  if (length) std::memcpy(data, bytes, length);
  *size = static_cast<DWORD>(length);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  if (!open_handles().erase(key)) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

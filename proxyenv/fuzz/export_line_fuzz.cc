// proxyenv's export line over registry values from the input, read through a stand-in for the
// registry calls: the line is meant for `eval`, so what it makes the shell do is the invariant.
//
// The program's main is built into the target under another name (proxyenv_main). Input: per
// root (the current user, then the local machine) a byte saying whether the settings key exists,
// then the values "ProxyEnable", "ProxyServer" and "ProxyOverride", each a byte of type (0: no
// such value), two bytes of length and the data as the registry hands it over.
//
// Invariants: the output is one line; read as shell words it is nothing but `export NAME=WORD`
// commands joined by " ; ", every character outside single quotes being a plain one; and the
// words mean exactly the server and the list that the values give (the user's settings when they
// give a server, else the machine's; settings in force only with a nonzero 4-byte REG_DWORD
// "ProxyEnable"; a REG_SZ that fits, ends within its room and holds no control character; the
// first "<local>" and all after it turned into the local host names).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "registry/winreg.h"
#include "testing/fuzz/fuzz_support.h"

int proxyenv_main();

namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr size_t kServerRoom = 512;
constexpr size_t kOverrideRoom = 2048;
constexpr size_t kMaxLength = 2100;
const char* const kValueNames[] = {"ProxyEnable", "ProxyServer", "ProxyOverride"};
const DWORD kTypes[] = {REG_NONE, REG_SZ, REG_DWORD, REG_BINARY, REG_EXPAND_SZ, REG_MULTI_SZ};

struct value {
  bool present = false;
  DWORD type = REG_NONE;
  std::string data;
};

struct root_settings {
  bool key_exists = false;
  value values[3];
};

root_settings roots[2];
int open_handles = 0;

}  // namespace

// The stand-in: one settings key under each root; a handle is the root's settings.
struct kit_registry_key {};

namespace {
kit_registry_key settings_handles[2];

int root_index(HKEY key) {
  if (key == HKEY_CURRENT_USER) return 0;
  if (key == HKEY_LOCAL_MACHINE) return 1;
  return -1;
}
}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD, REGSAM, PHKEY result) {
  const int r = root_index(key);
  FUZZ_CHECK(r >= 0 && subkey != nullptr && std::strcmp(subkey, kSettingsKey) == 0);
  if (!roots[r].key_exists) return ERROR_FILE_NOT_FOUND;
  *result = &settings_handles[r];
  ++open_handles;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
  FUZZ_CHECK(reserved == nullptr && (data == nullptr || size != nullptr));
  const int r = key == &settings_handles[0] ? 0 : key == &settings_handles[1] ? 1 : -1;
  FUZZ_CHECK(r >= 0, "query on a key that was not opened");
  for (int v = 0; v < 3; ++v) {
    if (std::strcmp(name, kValueNames[v]) != 0) continue;
    const value& found = roots[r].values[v];
    if (!found.present) return ERROR_FILE_NOT_FOUND;
    if (type != nullptr) *type = found.type;
    const DWORD length = static_cast<DWORD>(found.data.size());
    if (data == nullptr) {
      if (size != nullptr) *size = length;
      return ERROR_SUCCESS;
    }
    if (length > *size) {
      *size = length;
      return ERROR_MORE_DATA;
    }
    if (length > 0) std::memcpy(data, found.data.data(), length);
    *size = length;
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG RegCloseKey(HKEY key) {
  FUZZ_CHECK(key == &settings_handles[0] || key == &settings_handles[1]);
  --open_handles;
  return ERROR_SUCCESS;
}

namespace {

bool enabled(const root_settings& r) {
  const value& v = r.values[0];
  if (!r.key_exists || !v.present || v.type != REG_DWORD || v.data.size() != 4) return false;
  return v.data != std::string(4, '\0');
}

// A REG_SZ value as the program takes it from a buffer of `room` bytes, or empty.
std::string text_of(const root_settings& r, int index, size_t room) {
  const value& v = r.values[index];
  if (!enabled(r) || !v.present || v.type != REG_SZ || v.data.size() > room) return "";
  const size_t end = v.data.find('\0');
  if (end == std::string::npos && v.data.size() == room) return "";  // no terminator in the room
  const std::string text = v.data.substr(0, end);
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return "";
  return text;
}

std::optional<std::string> list_of(const root_settings& r) {
  std::string list = text_of(r, 2, kOverrideRoom);
  if (const size_t local = list.find("<local>"); local != std::string::npos)
    list = list.substr(0, local) + "localhost;127.0.0.1";
  if (list.empty()) return std::nullopt;
  return list;
}

bool is_plain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("._-:/@%+,=", c) != nullptr;
}

// The line read as a shell would: `export NAME=WORD` commands joined by " ; ". Gives the
// assignments in order, or nullopt when anything else is in the line.
std::optional<std::vector<std::pair<std::string, std::string>>> read_as_shell(std::string line) {
  std::vector<std::pair<std::string, std::string>> exports;
  if (line.empty()) return exports;
  size_t pos = 0;
  for (;;) {
    if (line.compare(pos, 7, "export ") != 0) return std::nullopt;
    pos += 7;
    const size_t equals = line.find('=', pos);
    if (equals == std::string::npos) return std::nullopt;
    const std::string name = line.substr(pos, equals - pos);
    for (char c : name)
      if (!((c >= 'a' && c <= 'z') || c == '_')) return std::nullopt;
    pos = equals + 1;
    std::string word;
    while (pos < line.size() && line[pos] != ' ') {
      const char c = line[pos];
      if (c == '\'') {
        const size_t close = line.find('\'', pos + 1);
        if (close == std::string::npos) return std::nullopt;
        word += line.substr(pos + 1, close - pos - 1);
        pos = close + 1;
      } else if (c == '\\' && pos + 1 < line.size() && line[pos + 1] == '\'') {
        word += '\'';
        pos += 2;
      } else if (is_plain(c)) {
        word += c;
        ++pos;
      } else {
        return std::nullopt;
      }
    }
    exports.emplace_back(name, word);
    if (pos == line.size()) return exports;
    if (line.compare(pos, 3, " ; ") != 0) return std::nullopt;
    pos += 3;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit_fuzz::input_reader in(data, size);
  for (root_settings& r : roots) {
    r = {};
    r.key_exists = in.byte() & 1;
    for (value& v : r.values) {
      const uint8_t kind = in.byte();
      v.present = kind % std::size(kTypes) != 0;
      v.type = kTypes[kind % std::size(kTypes)];
      v.data = std::string(in.bytes(in.u16() % kMaxLength));
    }
  }

  std::string out;
  int status;
  {
    kit_fuzz::captured_stream capture(stdout);
    status = proxyenv_main();
    out = capture.text();
  }
  FUZZ_CHECK(status == 0);
  FUZZ_CHECK(open_handles == 0, "a key left open");
  FUZZ_CHECK(out.ends_with('\n') && out.find('\n') == out.size() - 1, "not one line: " + out);
  out.pop_back();

  const auto exports = read_as_shell(out);
  FUZZ_CHECK(exports.has_value(), "the line does more than export: " + out);

  // What the values call for.
  std::string server = text_of(roots[0], 1, kServerRoom);
  std::optional<std::string> list = list_of(roots[0]);
  if (server.empty()) {
    server = text_of(roots[1], 1, kServerRoom);
    list = list_of(roots[1]);
  }
  std::vector<std::pair<std::string, std::string>> expected;
  if (!server.empty()) {
    for (const char* name : {"http_proxy", "ftp_proxy", "https_proxy"})
      expected.emplace_back(name, "http://" + server + "/");
    if (list) expected.emplace_back("no_proxy", *list);
  }
  FUZZ_CHECK(*exports == expected, "line: " + out);
  return 0;
}

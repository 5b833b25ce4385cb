// proxyenv: prints one line of POSIX shell commands that export the Internet proxy settings kept
// in the registry (the current user's, else the local machine's), for `eval "$(proxyenv)"`.
// It reads no arguments and writes nothing but that line: whatever cannot be read counts as not
// set.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "registry/winreg.h"

namespace {

const char kSettingsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Sizes the values are read with: a longer value counts as not set.
constexpr DWORD kServerSize = 512;
constexpr DWORD kOverrideSize = 2048;

const char kLocal[] = "<local>";
const char kLocalHosts[] = "localhost;127.0.0.1";
// Replacing "<local>" lengthens a list by up to this; the list buffer has that room beyond the
// size it is read with, so the replacement always fits.
constexpr std::size_t kLocalGrowth = sizeof kLocalHosts - sizeof kLocal;

char proxy_server[kServerSize];
char proxy_override[kOverrideSize + kLocalGrowth];

// Whether the settings of an open key are in force: "ProxyEnable" is a nonzero 4-byte REG_DWORD.
bool proxy_enabled(HKEY key) {
  DWORD enable = 0, type = REG_NONE, size = sizeof enable;
  return RegQueryValueExA(key, "ProxyEnable", nullptr, &type, reinterpret_cast<LPBYTE>(&enable),
                          &size) == ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof enable && enable != 0;
}

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Reads the REG_SZ value `name` into buf, read with the size `size`. buf is left empty when the
// value is missing, has another type, does not fit, fills the whole size without a terminator,
// or holds a control character (which would break the one line).
void read_text(HKEY key, const char* name, char* buf, DWORD size) {
  // Zeroed first, so that a shorter value stored without a terminator ends where its data ends.
  std::memset(buf, 0, size);
  DWORD type = REG_NONE, got = size;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &got) !=
          ERROR_SUCCESS ||
      type != REG_SZ || !std::memchr(buf, 0, size)) {
    buf[0] = '\0';
    return;
  }
  for (const char* p = buf; *p; ++p) {
    if (is_control(static_cast<unsigned char>(*p))) {
      buf[0] = '\0';
      return;
    }
  }
}

// Reads "ProxyServer" of a root into proxy_server; true when the root gives a server.
bool read_proxy_server(HKEY root) {
  proxy_server[0] = '\0';
  HKEY key;
  if (RegOpenKeyExA(root, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  if (proxy_enabled(key)) read_text(key, "ProxyServer", proxy_server, kServerSize);
  RegCloseKey(key);
  return proxy_server[0] != '\0';
}

// The override list of a root, with its first "<local>" and all after it replaced by the local
// host names (in proxy_override), or null when the root gives none.
const char* read_proxy_override(HKEY root) {
  proxy_override[0] = '\0';
  HKEY key;
  if (RegOpenKeyExA(root, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  if (proxy_enabled(key)) {
    read_text(key, "ProxyOverride", proxy_override, kOverrideSize);
    if (char* local = std::strstr(proxy_override, kLocal)) std::strcpy(local, kLocalHosts);
  }
  RegCloseKey(key);
  return proxy_override[0] ? proxy_override : nullptr;
}

// Whether a shell takes every character of `text` literally inside a word.
bool is_plain(const char* text) {
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          std::strchr("._-:/@%+,=", c))) {
      return false;
    }
  }
  return true;
}

// Writes text for use between single quotes: an apostrophe closes the quotes, is escaped and
// reopens them.
void put_single_quoted_body(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (*p == '\'') {
      std::fputs("'\\''", stdout);
    } else {
      std::putchar(*p);
    }
  }
}

// "export http_proxy=http://SERVER/ ; " and the same for ftp_proxy and https_proxy (without the
// last separator); a server that is not plain is single-quoted with its scheme and slash.
void write_server_part(const char* server) {
  static const char* const kVariables[] = {"http_proxy", "ftp_proxy", "https_proxy"};
  const bool plain = is_plain(server);
  for (const char* variable : kVariables) {
    if (variable != kVariables[0]) std::fputs(" ; ", stdout);
    if (plain) {
      std::printf("export %s=http://%s/", variable, server);
    } else {
      std::printf("export %s='http://", variable);
      put_single_quoted_body(server);
      std::fputs("/'", stdout);
    }
  }
}

void write_no_proxy_part(const char* list) {
  std::fputs(" ; export no_proxy='", stdout);
  put_single_quoted_body(list);
  std::putchar('\'');
}

}  // namespace

int main() {
  // A reader that went away is a failed write like any other: it gives the status, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  bool have_server = read_proxy_server(HKEY_CURRENT_USER);
  const char* list = read_proxy_override(HKEY_CURRENT_USER);
  if (!have_server) {
    have_server = read_proxy_server(HKEY_LOCAL_MACHINE);
    list = read_proxy_override(HKEY_LOCAL_MACHINE);
  }
  // Without a server part no command is written, also when there is a list: the line is empty.
  if (have_server) {
    write_server_part(proxy_server);
    if (list) write_no_proxy_part(list);
  }
  // An earlier write may have failed while its buffer was flushed: that counts as well.
  if (std::putchar('\n') == EOF || std::fflush(stdout) == EOF || std::ferror(stdout)) return -1;
  return 0;
}

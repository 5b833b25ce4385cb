// The registry read from a Wine prefix: the file format, key lookup, and the value protocol.
#include "registry/winreg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testing/runner.h"
#include "testing/scoped_state.h"
#include "testing/utf8.h"

namespace {

// Tests the registry layer only through its public calls, against text files written into fresh
// prefix directories. Each test builds a directory holding user.reg and/or system.reg, points
// $WINEPREFIX (or $HOME) at it, opens keys with open() and reads values with read(). The layer
// keeps one parsed store per file name for the whole process, so every case uses a new directory;
// reusing a path would hand back the store parsed earlier. The last test cuts and corrupts kValues
// many times and checks that the size protocol and UTF-8 output hold for whatever still parses.
const char kHeader[] = "WINE REGISTRY Version 2\n";

// A prefix in a fresh directory (the store is read once per file name, so every test gets new
// files), selected through $WINEPREFIX for the test's lifetime.
class Prefix {
 public:
  // dir_ is declared before env_, so it is built first and its path exists when env_ takes it.
  // Swapping the two members would pass the path of an unbuilt directory. An empty text writes no
  // file, so that root reports ERROR_FILE_NOT_FOUND.
  Prefix(const std::string& user, const std::string& system = "")
      : env_("WINEPREFIX", dir_.path()) {
    if (!user.empty()) kit_test::write_file(dir_ / "user.reg", user);
    if (!system.empty()) kit_test::write_file(dir_ / "system.reg", system);
  }
  const std::string& path() const { return dir_.path(); }

 private:
  kit_test::temp_dir dir_;
  kit_test::scoped_env env_;
};

// Opens a key under a root; null when that fails.
HKEY open(HKEY root, const char* path, LONG* result = nullptr) {
  HKEY key = nullptr;
  // The root key and flags are passed through; only the result code and the handle matter to the
  // callers.
  LONG r = RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key);
  if (result) *result = r;
  return r == ERROR_SUCCESS ? key : nullptr;
}

// The result of the first (size) call, and the type and bytes of the second call when the first
// succeeds.
struct Read {
  LONG result;
  DWORD type;
  std::string data;
};

// Reads a value in two steps: its size, then its data into a buffer of exactly that size.
Read read(HKEY key, const char* name) {
  // 0xDEAD shows whether a failed call left the type untouched. A null data pointer with size 0
  // asks only for the length.
  DWORD type = 0xDEAD, size = 0;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  if (r != ERROR_SUCCESS) return {r, type, ""};
  // The buffer holds exactly the reported size and is filled with 0xAA, so any byte the call fails
  // to write shows up in the comparison.
  std::string data(size, '\xAA');
  DWORD room = size;
  r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &room);
  EXPECT_EQ(room, size) << name;
  return {r, type, data};
}

using namespace std::string_literals;

// Each value form in one section. The ";;" and "#" lines are skipped, and the number after "]" is
// ignored. "Long" is joined across its continuation lines with their leading blanks dropped,
// giving "hex:00,01,02,03,04,05". In "Multi", \0 is an octal escape. "\x263a" takes four hex
// digits, and a "\x" with no digit after it is a plain 'x'. "\xd83d\xde00" form a surrogate pair,
// while the lone "\xd800" becomes U+FFFD.
const std::string kValues = kHeader + R"(;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\Kit\\Values] 1797146159
#time=1d9a0c6b2f3e4a0
"Sz"="hello"
"Expand"=str(2):"%HOME%\\bin"
"Multi"=str(7):"a\0b\0"
"Dword"=dword:0000000a
"Bin"=hex:de,ad,be,ef
"Raw1"=hex(1):68,00,69,00
"Unknown"=hex(2a):01
"Empty"=""
@="default"
"Escapes"="q\"b\\n\n\t\a\b\e\f\v\r\x263a\101\x"
"Unicode"="caf\xe9 \xd83d\xde00 \xd800"
"Raw"="ü"
"Long"=hex:00,01,02,\
  03,04,\
  05
"MiXeD" = "case"
"Spaced name"="1"
)"s;

// String types come back as UTF-8 with their stored terminator. "Raw1" is type 1 holding the bytes
// 68 00 69 00, so it reads as "hi" with no NUL. "Unknown" keeps type 0x2a and its raw byte. Both
// "" and a null name reach the @ value.
TEST(WinregTest, ValuesHandOverTypeAndExactBytes) {
  Prefix prefix(kValues);
  HKEY key = open(HKEY_CURRENT_USER, "Software\\Kit\\Values");
  ASSERT_NE(key, nullptr);
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"Sz", REG_SZ, "hello\0"s},
      {"sZ", REG_SZ, "hello\0"s},
      {"Expand", REG_EXPAND_SZ, "%HOME%\\bin\0"s},
      {"Multi", REG_MULTI_SZ, "a\0b\0\0"s},
      {"Dword", REG_DWORD, "\x0a\0\0\0"s},
      {"Bin", REG_BINARY, "\xde\xad\xbe\xef"s},
      {"Raw1", REG_SZ, "hi"},  // stored without terminator: none is added
      {"Unknown", 0x2a, "\x01"},
      {"Empty", REG_SZ, "\0"s},
      {"", REG_SZ, "default\0"s},
      {nullptr, REG_SZ, "default\0"s},
      {"Escapes", REG_SZ,
       "q\"b\\n\n\t\a\b\x1b\f\v\r\xe2\x98\xba"
       "Ax\0"s},
      {"Unicode", REG_SZ, "caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd\0"s},
      {"Raw", REG_SZ, "\xc3\xbc\0"s},
      {"Long", REG_BINARY, "\0\1\2\3\4\5"s},
      {"mixed", REG_SZ, "case\0"s},
      {"SPACED NAME", REG_SZ, "1\0"s},
  };
  // Each case reads the size first and then exactly that many bytes through read().
  for (const Case& c : cases) {
    Read r = read(key, c.name);
    EXPECT_EQ(r.result, ERROR_SUCCESS) << (c.name ? c.name : "(null)");
    EXPECT_EQ(r.type, c.type) << (c.name ? c.name : "(null)");
    EXPECT_EQ(r.data, c.data) << (c.name ? c.name : "(null)");
  }
  // A value missing from an existing key gives ERROR_FILE_NOT_FOUND, not an empty result.
  EXPECT_EQ(read(key, "Missing").result, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// "hello" plus its terminator is 6 bytes. With room 0 or 5 the call gives ERROR_MORE_DATA, sets
// the size to 6 and leaves every 'Z'. With room 6 or 8 it writes exactly 6 bytes, so two 'Z'
// survive in the 8-byte buffer.
TEST(WinregTest, SizeProtocolNeverTruncates) {
  Prefix prefix(kValues);
  HKEY key = open(HKEY_CURRENT_USER, "Software\\Kit\\Values");
  ASSERT_NE(key, nullptr);
  struct Case {
    DWORD room;
    LONG result;
    std::string buffer;  // what the buffer of 8 bytes holds afterwards
  } cases[] = {
      {0, ERROR_MORE_DATA, "ZZZZZZZZ"},
      {5, ERROR_MORE_DATA, "ZZZZZZZZ"},
      {6, ERROR_SUCCESS, "hello\0ZZ"s},
      {8, ERROR_SUCCESS, "hello\0ZZ"s},
  };
  for (const Case& c : cases) {
    std::string buffer(8, 'Z');
    DWORD type = 0, size = c.room;
    EXPECT_EQ(
        RegQueryValueExA(key, "Sz", nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size),
        c.result)
        << c.room;
    EXPECT_EQ(type, REG_SZ) << c.room;  // given also when the data does not fit
    EXPECT_EQ(size, 6u) << c.room;
    EXPECT_EQ(buffer, c.buffer) << c.room;
  }

  DWORD reserved = 0, size = 8, type = 0;
  BYTE buffer[8];
  // A non-null reserved pointer, or data without a size pointer, is refused before any lookup.
  EXPECT_EQ(RegQueryValueExA(key, "Sz", &reserved, &type, buffer, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key, "Sz", nullptr, &type, buffer, nullptr), ERROR_INVALID_PARAMETER);
  // With every out pointer null the call only confirms that the value exists.
  EXPECT_EQ(RegQueryValueExA(key, "Sz", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  DWORD dword = 0;
  size = sizeof dword;
  // The DWORD is stored least significant byte first, so the 4 bytes copied here read back as 10
  // on a little-endian host.
  EXPECT_EQ(
      RegQueryValueExA(key, "Dword", nullptr, nullptr, reinterpret_cast<LPBYTE>(&dword), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(dword, 10u);
  RegCloseKey(key);
}

// user.reg also holds a deep key and a section whose name has escaped brackets; system.reg holds
// the same path with a different value.
TEST(WinregTest, KeysOpenByPathWithoutRegardToCase) {
  Prefix prefix(kHeader + R"([Software\\Kit\\Values] 1
"A"="user"
[Software\\Other\\Deep\\Leaf] 1
[Software\\Br\]ack\[ets] 1
"B"="brackets"
)"s,
                kHeader + R"([Software\\Kit\\Values] 1
"A"="machine"
)"s);
  struct Case {
    HKEY root;
    const char* path;
    LONG result;
  } cases[] = {
      {HKEY_CURRENT_USER, "Software\\Kit\\Values", ERROR_SUCCESS},
      {HKEY_CURRENT_USER, "SOFTWARE\\kit\\VALUES", ERROR_SUCCESS},
      {HKEY_CURRENT_USER, "Software\\Kit\\Values\\", ERROR_SUCCESS},
      {HKEY_CURRENT_USER, "Software", ERROR_SUCCESS},  // exists through its subkeys only
      {HKEY_CURRENT_USER, "Software\\Other\\Deep", ERROR_SUCCESS},
      {HKEY_CURRENT_USER, "Software\\Br]ack[ets", ERROR_SUCCESS},
      {HKEY_CURRENT_USER, "", ERROR_SUCCESS},
      {HKEY_CURRENT_USER, nullptr, ERROR_SUCCESS},
      {HKEY_CURRENT_USER, "Software\\Kit\\Value", ERROR_FILE_NOT_FOUND},
      {HKEY_CURRENT_USER, "Software\\\\Kit\\Values", ERROR_FILE_NOT_FOUND},
      {HKEY_CURRENT_USER, "\\Software", ERROR_FILE_NOT_FOUND},
      {HKEY_CURRENT_USER, "Software\\Other\\Deep\\Leaf\\More", ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, "software\\kit\\values", ERROR_SUCCESS},
      {HKEY_LOCAL_MACHINE, "Software\\Other", ERROR_FILE_NOT_FOUND},
      {reinterpret_cast<HKEY>(0x1234), "Software", ERROR_INVALID_HANDLE},
  };
  // The root keys are not in the handle set, so 0x1234 is refused as ERROR_INVALID_HANDLE.
  // "Software" opens only because a section lies below it, while "Leaf\\More" has none. A doubled
  // or leading separator names no key, and one trailing separator is dropped.
  for (const Case& c : cases) {
    LONG result = -1;
    HKEY key = open(c.root, c.path, &result);
    EXPECT_EQ(result, c.result) << (c.path ? c.path : "(null)");
    if (key) {
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
  }

  // The same path under the two roots resolves into two separate stores, so "a" gives each file's
  // own text.
  HKEY user = open(HKEY_CURRENT_USER, "Software\\Kit\\Values");
  HKEY machine = open(HKEY_LOCAL_MACHINE, "Software\\Kit\\Values");
  ASSERT_NE(user, nullptr);
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(read(user, "a").data, "user\0"s);
  EXPECT_EQ(read(machine, "a").data, "machine\0"s);

  // A subkey opens relative to an open key, and a handle dies with its close.
  HKEY software = open(HKEY_CURRENT_USER, "software");
  ASSERT_NE(software, nullptr);
  // The subkey is joined to the handle's folded path, giving "software\\br]ack[ets", and then
  // matched without regard to case.
  HKEY brackets = open(software, "BR]ACK[ETS");
  ASSERT_NE(brackets, nullptr);
  EXPECT_EQ(read(brackets, "B").data, "brackets\0"s);
  for (HKEY key : {user, machine, software, brackets}) {
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A close erases the handle from the set, so a second close of it is refused.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  }
  // The closed handle is checked against the set before it is used, so this gives
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(read(user, "a").result, ERROR_INVALID_HANDLE);
  // Closing a root key always succeeds; roots are never in the set.
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_QUERY_VALUE, nullptr),
            ERROR_INVALID_PARAMETER);
}

// Checks where user.reg is looked for, and that a missing file, a bad header or a non-regular file
// each leave the root without a store.
TEST(WinregTest, StoreLocationAndMissingStores) {
  const std::string good = kHeader + "[Software\\\\Kit] 1\n\"V\"=\"x\"\n"s;
  // What stands at user.reg when it is no file of text.
  enum Entry { kText, kDirectory, kFifo, kDevice };
  struct Case {
    const char* what;
    std::optional<std::string> user;  // user.reg, nullopt: no such file
    bool in_wine_prefix;              // $WINEPREFIX set (else $HOME/.wine)
    bool home_set;
    LONG result;
    Entry entry = kText;
  } cases[] = {
      {"WINEPREFIX", good, true, true, ERROR_SUCCESS},
      {"WINEPREFIX without HOME", good, true, false, ERROR_SUCCESS},
      {"HOME/.wine", good, false, true, ERROR_SUCCESS},
      {"neither variable", good, false, false, ERROR_FILE_NOT_FOUND},
      {"no file", std::nullopt, true, true, ERROR_FILE_NOT_FOUND},
      {"empty file", "", true, true, ERROR_FILE_NOT_FOUND},
      {"other version", "WINE REGISTRY Version 1\n[Software\\\\Kit] 1\n", true, true,
       ERROR_FILE_NOT_FOUND},
      {"header not first", "\n" + good, true, true, ERROR_FILE_NOT_FOUND},
      {"a directory", std::nullopt, true, true, ERROR_FILE_NOT_FOUND, kDirectory},
      // Neither may make the reader wait or read without end.
      {"a FIFO without writer", std::nullopt, true, true, ERROR_FILE_NOT_FOUND, kFifo},
      {"a link to an endless device", std::nullopt, true, true, ERROR_FILE_NOT_FOUND, kDevice},
  };
  for (const Case& c : cases) {
    kit_test::temp_dir home;
    kit_test::temp_dir wine_prefix;
    // A temp $HOME has no .wine yet, so the directory is made here before writing into it.
    const std::string dir = c.in_wine_prefix ? wine_prefix.path() : home / ".wine";
    mkdir(dir.c_str(), 0755);
    if (c.user) kit_test::write_file(dir + "/user.reg", *c.user);
    const std::string user_reg = dir + "/user.reg";
    // The directory, FIFO and /dev/zero link can all be opened, but fstat shows no regular file.
    // The non-blocking open keeps the FIFO from waiting for a writer, and the regular-file check
    // keeps /dev/zero from being read without end.
    if (c.entry == kDirectory) mkdir(user_reg.c_str(), 0755);
    if (c.entry == kFifo) mkfifo(user_reg.c_str(), 0644);
    if (c.entry == kDevice) symlink("/dev/zero", user_reg.c_str());
    // The other place holds a valid store that must not be read.
    const std::string other = c.in_wine_prefix ? home / ".wine" : wine_prefix.path();
    mkdir(other.c_str(), 0755);
    // A "[Wrong]" section in the other location; finding it would mean the wrong variable chose
    // the file.
    kit_test::write_file(other + "/user.reg", kHeader + "[Wrong] 1\n"s);

    kit_test::scoped_env env_prefix(
        "WINEPREFIX", c.in_wine_prefix ? std::optional(wine_prefix.path()) : std::nullopt);
    kit_test::scoped_env env_home("HOME", c.home_set ? std::optional(home.path()) : std::nullopt);
    LONG result = -1;
    HKEY key = open(HKEY_CURRENT_USER, "Software\\Kit", &result);
    EXPECT_EQ(result, c.result) << c.what;
    if (key) {
      EXPECT_EQ(read(key, "v").data, "x\0"s) << c.what;
      RegCloseKey(key);
    }
    LONG wrong = -1;
    open(HKEY_CURRENT_USER, "Wrong", &wrong);
    // The "Wrong" key must stay missing in every case, including those that succeed.
    EXPECT_EQ(wrong, ERROR_FILE_NOT_FOUND) << c.what;
    // No system.reg anywhere: the machine root is a missing store.
    EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "v", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND)
        << c.what;
  }
}

// Each broken line is skipped alone while the lines around it still parse. A line before any
// section, and every line after an unclosed section or one with an empty component, has no key to
// go into. The "[SOFTWARE\\\\KIT]" section folds to the same key and adds "Good3" to it. The final
// "hex:01,\" has no next line, so its backslash is dropped and one byte remains. A later "Good1"
// line replaces the earlier value.
TEST(WinregTest, BrokenLinesAreSkipped) {
  Prefix prefix(kHeader +
                "\"Orphan\"=\"before any key\"\r\n"
                "[Software\\\\Kit] 1\r\n"
                "\"Good1\"=\"one\"\r\n"
                "\"Unterminated\"=\"abc\n"
                "\"Unterminated name=\"abc\"\n"
                "\"BadDword\"=dword:zz\n"
                "\"EmptyDword\"=dword:\n"
                "\"BadHex\"=hex:0g,11\n"
                "\"BadHexType\"=hex(z):00\n"
                "\"BadStrType\"=str(2)\"x\"\n"
                "\"Trailing\"=\"x\" junk\n"
                "\"NoEquals\" \"x\"\n"
                "\"UnknownForm\"=qword:1\n"
                "garbage line \xff\xfe\x01\n"
                "\"Good2\"=dword:00000002\n"
                "\"Good1\"=\"one again\"\n"
                "[Software\\\\Unclosed 1\n"
                "\"AfterBroken\"=\"lost\"\n"
                "[Software\\\\\\\\Empty] 1\n"
                "\"AfterEmpty\"=\"lost\"\n"
                "[SOFTWARE\\\\KIT] 2\n"
                "#class=\"x\"\n"
                "\"Good3\"=hex:\n"
                "\"Dangling\"=hex:01,\\"s);
  HKEY key = open(HKEY_CURRENT_USER, "Software\\Kit");
  ASSERT_NE(key, nullptr);
  struct Case {
    const char* name;
    LONG result;
    std::string data;
  } cases[] = {
      {"Good1", ERROR_SUCCESS, "one again\0"s},  // the later line wins
      {"Good2", ERROR_SUCCESS, "\2\0\0\0"s},
      {"Good3", ERROR_SUCCESS, ""},  // a section met again adds to its key
      {"Dangling", ERROR_SUCCESS, "\1"},
      {"Orphan", ERROR_FILE_NOT_FOUND, ""},
      {"Unterminated", ERROR_FILE_NOT_FOUND, ""},
      {"BadDword", ERROR_FILE_NOT_FOUND, ""},
      {"EmptyDword", ERROR_FILE_NOT_FOUND, ""},
      {"BadHex", ERROR_FILE_NOT_FOUND, ""},
      {"BadHexType", ERROR_FILE_NOT_FOUND, ""},
      {"BadStrType", ERROR_FILE_NOT_FOUND, ""},
      {"Trailing", ERROR_FILE_NOT_FOUND, ""},
      {"NoEquals", ERROR_FILE_NOT_FOUND, ""},
      {"UnknownForm", ERROR_FILE_NOT_FOUND, ""},
      {"AfterBroken", ERROR_FILE_NOT_FOUND, ""},
      {"AfterEmpty", ERROR_FILE_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    Read r = read(key, c.name);
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_EQ(r.data, c.data) << c.name;
  }
  RegCloseKey(key);
  // The unclosed section adds no key, not even under its text up to the line end.
  EXPECT_EQ(open(HKEY_CURRENT_USER, "Software\\Unclosed 1"), nullptr);
}

// Every cut of a well-formed file, and every byte of it replaced, reads as a store when the
// header line is whole and as none otherwise; what is read keeps the value protocol (the size
// first, exactly that room accepted without a byte written past it, one byte less refused with
// nothing written, strings as UTF-8, the name in any case), and the handle closes once.
TEST(WinregTest, DamagedFilesNeverCrash) {
  // Bytes past the reported size are preset to this value; a write beyond the data would change
  // them.
  constexpr BYTE kCanary = 0xA5;
  constexpr std::size_t kGuard = 8;
  // sizeof counts the '\n' and the closing NUL, hence minus 2. A cut just after the header's last
  // letter still parses, because the first line then equals the header.
  const std::string header_line(kHeader, sizeof kHeader - 2);  // without the line end
  kit_test::temp_dir dir;
  int n = 0;
  auto try_text = [&](const std::string& text, const std::string& what) {
    const std::string prefix = dir / std::to_string(n++);
    mkdir(prefix.c_str(), 0755);
    kit_test::write_file(prefix + "/user.reg", text);
    kit_test::scoped_env env("WINEPREFIX", prefix);
    LONG opened = -1;
    HKEY key = open(HKEY_CURRENT_USER, "Software\\Kit\\Values", &opened);
    // Without the whole header line the file gives no store, so the root and every key under it
    // are missing.
    if (!text.starts_with(header_line)) {
      EXPECT_EQ(opened, ERROR_FILE_NOT_FOUND) << what;
      EXPECT_EQ(key, nullptr) << what;
      return;
    }
    // A cut or a changed byte can remove the section before it is reached, which leaves a store
    // without this key.
    if (key == nullptr) {
      EXPECT_EQ(opened, ERROR_FILE_NOT_FOUND) << what;
      return;
    }
    for (const char* name : {"Sz", "Expand", "Multi", "Dword", "Bin", "Raw1", "Unknown", "Empty",
                             "", "Escapes", "Unicode", "Raw", "Long", "MiXeD", "Spaced name"}) {
      DWORD type = 0xDEAD, size = 0;
      const LONG r = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
      if (r != ERROR_SUCCESS) {
        EXPECT_EQ(r, ERROR_FILE_NOT_FOUND) << what << " " << name;
        continue;
      }
      // The exact size plus kGuard canary bytes: the call must accept exactly size bytes and write
      // none after them.
      std::vector<BYTE> room(size + kGuard, kCanary);
      DWORD given = size, type_again = 0xDEAD;
      EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type_again, room.data(), &given),
                ERROR_SUCCESS)
          << what << " " << name;
      EXPECT_EQ(given, size) << what << " " << name;
      EXPECT_EQ(type_again, type) << what << " " << name;
      for (std::size_t i = size; i < room.size(); ++i) {
        ASSERT_EQ(room[i], kCanary) << what << " " << name << ": written past the data";
      }
      const std::string data(room.begin(), room.begin() + size);
      if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        EXPECT_TRUE(kit_test::is_valid_utf8(data)) << what << " " << name;
      }
      if (size > 0) {
        // One byte too few must be refused with the full size reported and not a single byte
        // written, not even a prefix.
        std::vector<BYTE> small(size - 1 + kGuard, kCanary);
        DWORD short_size = size - 1;
        EXPECT_EQ(RegQueryValueExA(key, name, nullptr, nullptr, small.data(), &short_size),
                  ERROR_MORE_DATA)
            << what << " " << name;
        EXPECT_EQ(short_size, size) << what << " " << name;
        for (BYTE b : small) ASSERT_EQ(b, kCanary) << what << " " << name << ": too small, written";
      }
      // The ASCII upper-cased name must fold to the same value and give the same bytes.
      std::string upper = name;
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      EXPECT_EQ(read(key, upper.c_str()).data, data) << what << " " << name;
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS) << what;
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << what;
  };
  // Every third cut, from an empty file through the whole text.
  for (std::size_t cut = 0; cut <= kValues.size(); cut += 3) {
    try_text(kValues.substr(0, cut), "cut at " + std::to_string(cut));
  }
  // Starting at sizeof kHeader keeps the header line and its line end whole. The five replacement
  // bytes are an escape, a quote, a NUL, a UTF-8 lead byte and a line break.
  for (std::size_t at = sizeof kHeader; at < kValues.size(); at += 5) {
    for (char c : {'\\', '"', '\0', '\xc3', '\n'}) {
      std::string text = kValues;
      text[at] = c;
      try_text(text, "byte " + std::to_string(at) + " replaced by " + std::to_string(c));
    }
  }
}

}  // namespace

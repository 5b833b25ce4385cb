// The Windows registry, read only: the three calls a program needs to read a value, with
// Windows' types, constants and result codes.
//
// On Linux the store is the registry of a Wine prefix: `user.reg` is HKEY_CURRENT_USER and
// `system.reg` HKEY_LOCAL_MACHINE, in $WINEPREFIX, else in $HOME/.wine. Each file is read once
// per process. A missing or unreadable file, one that is not a regular file (a FIFO, a device), or
// one whose first line is not the registry header, is a missing store: every open under that root
// fails with ERROR_FILE_NOT_FOUND. A malformed line in a file is skipped.
//
// Key and value names compare without regard to case. Names are passed as 8-bit (UTF-8) text,
// and string data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is handed over converted from UTF-16 to
// UTF-8, with exactly the terminator(s) it was stored with: none is added.
#pragma once

#include <cstdint>

typedef struct kit_registry_key* HKEY;
typedef HKEY* PHKEY;
typedef std::int32_t LONG;
typedef std::uint32_t DWORD;
typedef std::uint8_t BYTE;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;
typedef DWORD REGSAM;

// The predefined root keys; never closed (closing one succeeds and does nothing).
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

// Access right: reading values. The store is read only; the right asked for is not checked.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Result codes.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;  // no store, no such key or no such value
constexpr LONG ERROR_INVALID_HANDLE = 6;  // not a root key nor a key handle still open
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;  // the data does not fit the size given

// Opens `subkey` (components separated by '\'; null or empty: the key itself) below `key`.
// On success stores a new handle in *result and returns ERROR_SUCCESS; the handle stays valid
// until RegCloseKey. `options` and `sam` are not consulted. Returns ERROR_FILE_NOT_FOUND when the
// store or the key does not exist (a key exists also when only its subkeys have entries),
// ERROR_INVALID_HANDLE for a bad `key`, ERROR_INVALID_PARAMETER when `result` is null.
LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM sam, PHKEY result);

// Reads the value `name` (null or empty: the key's default value) of an open key.
// When the value exists, *type (if given) always receives its type. With `data` null, *size (if
// given) receives the size the data needs and the result is ERROR_SUCCESS. With `data`, *size
// holds the room in `data`: when the data fits, it is copied, *size receives its length and the
// result is ERROR_SUCCESS; when it does not, `data` is left untouched, *size receives the size
// needed and the result is ERROR_MORE_DATA (never a truncated value).
// Other results: ERROR_FILE_NOT_FOUND (no such value), ERROR_INVALID_HANDLE, and
// ERROR_INVALID_PARAMETER (`reserved` not null, or `data` given without `size`).
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);

// Closes a handle from RegOpenKeyExA. Returns ERROR_SUCCESS, or ERROR_INVALID_HANDLE for a
// handle that is not open.
LONG RegCloseKey(HKEY key);
